// Answers that were read before a local change must not undo it. A request takes a mark before it
// goes out; when its answer comes, `since` tells whether a key changed after that mark, and
// `unknownIn` picks out the listed records that the local list lacks without having dropped them.

let seq = 0;

// The point in time a request is sent at, for every change log alike.
export const changeMark = (): number => seq;

export class ChangeLog<K> {
  private readonly at = new Map<K, number>();

  note(key: K): void {
    this.at.set(key, ++seq);
  }

  since(key: K, mark: number): boolean {
    return (this.at.get(key) ?? 0) > mark;
  }
}

// The records of `listed` that `current` does not hold and that were not removed after `mark`
// (removals noted in `removed`), in listed order.
export function unknownIn<T, K>(
  listed: readonly T[],
  current: readonly T[],
  key: (r: T) => K,
  removed: ChangeLog<K>,
  mark: number,
): T[] {
  const known = new Set(current.map(key));
  return listed.filter((r) => !known.has(key(r)) && !removed.since(key(r), mark));
}

// Edits of one record, one after the other: each request goes out once the previous one has been
// answered, so that it can be built from that answer and the core stores the edits in the order
// they were made. A failed edit does not hold up the next.
export class EditQueue<K> {
  private readonly tails = new Map<K, Promise<unknown>>();

  run<T>(key: K, edit: () => Promise<T>): Promise<T> {
    // With nothing on its way the request goes out at once, in the caller's own turn.
    const tail = this.tails.get(key);
    const run = tail ? tail.then(edit, edit) : edit();
    this.tails.set(key, run);
    const settled = () => {
      if (this.tails.get(key) === run) this.tails.delete(key);
    };
    run.then(settled, settled);
    return run;
  }
}
