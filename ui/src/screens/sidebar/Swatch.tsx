import type { Project } from '../../bridge';
import { projectColor, projectColors, projectInitials } from '../../lib/projects';

// The project's colour with its initials in white.
export function Swatch({ project, size = 16 }: { project: Project; size?: number }) {
  const color = projectColor(project);
  const swatch = projectColors.find((c) => c.color === color)?.swatch ?? 'bg-zinc-500';
  return (
    <span
      aria-hidden
      data-swatch={color}
      style={{ width: size, height: size, fontSize: size * 0.5 }}
      className={`inline-flex shrink-0 items-center justify-center rounded-[3px] font-semibold leading-none text-white ${swatch}`}
    >
      {projectInitials(project)}
    </span>
  );
}
