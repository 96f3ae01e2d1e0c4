// Optimistic changes: apply at once, run the command, and on failure put back only what the
// change replaced, and only while the slot still holds what the change left there; a later
// change by someone else wins over the rollback.

interface Slot<T> {
  read(): T;
  write(value: T): void;
  same?(a: T, b: T): boolean;
}

export async function optimistic<T>(slot: Slot<T>, next: T, run: () => Promise<unknown>): Promise<void> {
  const before = slot.read();
  const same = slot.same ?? Object.is;
  slot.write(next);
  try {
    await run();
  } catch (error) {
    if (same(slot.read(), next)) slot.write(before);
    throw error;
  }
}

// Moves one item: taken out at `from` and put in at `to` of the shortened list. Null when the
// move changes nothing (same index, or an index outside the list).
export function moved<T>(list: readonly T[], from: number, to: number): T[] | null {
  if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return null;
  const out = [...list];
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item as T);
  return out;
}

export const sameOrder = <K>(a: readonly K[], b: readonly K[]) =>
  a.length === b.length && a.every((x, i) => Object.is(x, b[i]));

// Puts the current records back in the given order of ids; records not named keep their place
// after the named ones.
export function inOrder<T, K>(records: readonly T[], order: readonly K[], key: (r: T) => K): T[] {
  const byKey = new Map(records.map((r) => [key(r), r] as const));
  const out: T[] = [];
  for (const k of order) {
    const r = byKey.get(k);
    if (r !== undefined) {
      out.push(r);
      byKey.delete(k);
    }
  }
  return [...out, ...byKey.values()];
}
