export function RequirementsSection() {
  return null;
}
