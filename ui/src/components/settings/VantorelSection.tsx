export function VantorelSection() {
  return null;
}
