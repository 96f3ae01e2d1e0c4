export function WorkspacesSection() {
  return null;
}
