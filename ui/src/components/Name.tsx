import type { ComponentProps } from 'react';
import { visibleName } from '../lib/names';

// A name from outside in a bidi isolate of its own, its directional controls shown as codes.
export function Name({ children, ...rest }: Omit<ComponentProps<'bdi'>, 'children'> & { children: string }) {
  return <bdi {...rest}>{visibleName(children)}</bdi>;
}
