// Key presses of other keyboard layouts, as WebKitGTK gives them (keyboardLayouts.json).
import recorded from './keyboardLayouts.json';

export type LayoutName = keyof typeof recorded.layouts;

export interface Press {
  code: string;
  key: string;
  shiftKey: boolean;
}

export const layoutNames = Object.keys(recorded.layouts) as LayoutName[];

export const layoutKeys = (layout: LayoutName): Press[] =>
  recorded.layouts[layout].keys.map(([code, shiftKey, key]) => ({ code: code as string, shiftKey: shiftKey as boolean, key: key as string }));

// The press that types `key` on `layout`; the test's fault when the layout has none.
export function pressFor(layout: LayoutName, key: string): Press {
  const press = layoutKeys(layout).find((p) => p.key === key);
  if (!press) throw new Error(`${layout} types no ${JSON.stringify(key)}`);
  return press;
}

// The same press with Ctrl (and no other modifier) held.
export const withCtrl = (p: Press) => ({ ...p, ctrlKey: true, altKey: false, metaKey: false });
