import type { ComponentProps } from 'react';
import { nameParts } from '../lib/nameBytes';
import { visibleName } from '../lib/names';

// A name from outside in a bidi isolate of its own, its directional controls shown as codes and
// the bytes of a file name that are not UTF-8 marked as such.
export function Name({ children, ...rest }: Omit<ComponentProps<'bdi'>, 'children'> & { children: string }) {
  const parts = nameParts(children);
  if (!parts.some((part) => part.bytes)) return <bdi {...rest}>{visibleName(children)}</bdi>;
  return (
    <bdi {...rest}>
      {parts.map((part, i) =>
        part.bytes ? (
          <span key={i} data-name-bytes="" title="Bytes that are not UTF-8" className="rounded-xs bg-amber-200/70 px-px font-mono text-amber-900 dark:bg-amber-500/30 dark:text-amber-200">
            {part.text}
          </span>
        ) : (
          visibleName(part.text)
        ),
      )}
    </bdi>
  );
}
