import { Name } from './Name';

// A name in running text (a branch, a site): isolated, its directional controls shown.
export const Code = ({ children }: { children: string }) => (
  <code className="font-mono text-[0.92em]">
    <Name>{children}</Name>
  </code>
);
