import type { ReactNode } from 'react';
import type { Panel } from '../lib/widths';
import { ResizeHandle } from './ResizeHandle';
import { usePanelWidth } from './usePanelWidth';

// A side column whose width is its panel's setting, with the handle on the edge it grows from.
export function ResizablePanel({
  panel,
  edge,
  label,
  as: Tag = 'div',
  hidden,
  className = '',
  children,
}: {
  panel: Panel;
  edge: 'left' | 'right';
  label: string;
  as?: 'div' | 'aside';
  hidden?: boolean;
  className?: string;
  children: ReactNode;
}) {
  const [width, preview, commit] = usePanelWidth(panel);
  return (
    <Tag hidden={hidden} style={{ width }} className={`relative shrink-0 ${className}`}>
      {children}
      <ResizeHandle panel={panel} edge={edge} width={width} onPreview={preview} onCommit={commit} label={label} />
    </Tag>
  );
}
