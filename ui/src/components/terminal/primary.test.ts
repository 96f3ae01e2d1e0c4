import { describe, expect, it } from 'vitest';
import { LEFT, MIDDLE, middleClick, SelectionEnds, type Press } from './primary';

const press = (button: number, mods: Partial<Press> = {}): Press => ({
  button,
  shiftKey: false,
  ctrlKey: false,
  altKey: false,
  metaKey: false,
  ...mods,
});

describe('a middle click', () => {
  it.each([
    ['plain', press(MIDDLE), false, 'paste'],
    ['with Shift', press(MIDDLE, { shiftKey: true }), false, 'paste'],
    ['in a program that asked for mouse reports', press(MIDDLE), true, 'report'],
    ['with Shift in a program that asked for mouse reports', press(MIDDLE, { shiftKey: true }), true, 'paste'],
    ['with Ctrl in a program that asked for mouse reports', press(MIDDLE, { ctrlKey: true }), true, 'report'],
    ['with Ctrl', press(MIDDLE, { ctrlKey: true }), false, 'nothing'],
    ['with Alt', press(MIDDLE, { altKey: true }), false, 'nothing'],
    ['with Super and Shift in a program that asked for mouse reports', press(MIDDLE, { shiftKey: true, metaKey: true }), true, 'nothing'],
    ['of the left button', press(LEFT), false, null],
    ['of the right button', press(2, { shiftKey: true }), true, null],
  ] as const)('%s: %s', (_name, e, reports, want) => {
    expect(middleClick(e, reports)).toBe(want);
  });
});

describe('PRIMARY at the end of a selection', () => {
  const copied = '    indented  two  spaces\nnext    tab';
  // Each case: the presses, changes of the terminal's selection and releases (each release with the
  // selection the terminal then holds); what PRIMARY takes at each release (null: left as it was).
  type Step = ['press', Press, boolean] | ['change'] | ['release', number, string];
  const change: Step = ['change'];
  it.each<[string, Step[], (string | null)[]]>([
    ['a drag over two lines', [['press', press(LEFT), false], change, ['release', LEFT, copied]], [copied]],
    ['a click that clears the selection', [['press', press(LEFT), false], change, ['release', LEFT, '']], [null]],
    ['a press that leaves the selection as it was', [['press', press(LEFT), false], ['release', LEFT, 'old']], [null]],
    [
      'a double click: nothing at the first release, the word at the second',
      [
        ['press', press(LEFT), false],
        change,
        ['release', LEFT, ''],
        ['press', press(LEFT), false],
        change,
        ['release', LEFT, 'alpha'],
      ],
      [null, 'alpha'],
    ],
    ['Shift+click that extends it', [['press', press(LEFT, { shiftKey: true }), false], change, ['release', LEFT, 'alpha beta']], ['alpha beta']],
    ['a plain drag reported to the program', [['press', press(LEFT), true], change, ['release', LEFT, 'old']], [null]],
    ['Shift+drag in a program that asked for mouse reports', [['press', press(LEFT, { shiftKey: true }), true], change, ['release', LEFT, 'picked']], ['picked']],
    ['a release of a press made elsewhere', [change, ['release', LEFT, 'old']], [null]],
    ['a right click on a selection', [['press', press(2), false], change, ['release', 2, 'old']], [null]],
    ['a second release after one press', [['press', press(LEFT), false], change, ['release', LEFT, 'a'], ['release', LEFT, 'a']], ['a', null]],
  ])('%s', (_name, steps, want) => {
    const ends = new SelectionEnds();
    const got: (string | null)[] = [];
    for (const step of steps) {
      if (step[0] === 'press') ends.press(step[1], step[2]);
      else if (step[0] === 'change') ends.change();
      else got.push(ends.release({ button: step[1] }, () => step[2]));
    }
    expect(got).toEqual(want);
  });
});
