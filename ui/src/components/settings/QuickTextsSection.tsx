export function QuickTextsSection() {
  return null;
}
