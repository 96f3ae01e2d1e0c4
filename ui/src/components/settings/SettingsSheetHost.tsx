import { useEffect, useState, type ComponentType } from 'react';
import { useSettingsStore } from '../../stores/settings';

let loaded: ComponentType | null = null;
const load = () =>
  import('./SettingsSheet').then((m) => {
    loaded = m.default;
    return m.default;
  });

// The sheet's code is fetched once the page is idle, or at the first opening if that comes first;
// nothing of it is needed for the first frame. Once here, the sheet stays mounted (it draws nothing
// while closed), so that an opening only re-renders it. No lazy component: one suspends at its
// first drawing even when the code is already here, and React then holds the revealed sheet back
// for 300 ms.
export function SettingsSheetHost() {
  const open = useSettingsStore((s) => s.sheetOpen);
  const [Sheet, setSheet] = useState<ComponentType | null>(() => loaded);
  useEffect(() => {
    if (Sheet) return;
    let live = true;
    const show = (C: ComponentType) => live && setSheet(() => C);
    // A failure at an opening is the page's error; an idle fetch that fails is tried again then.
    if (open) void load().then(show);
    const timer = setTimeout(() => void load().then(show, () => {}), 1500);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [open, Sheet]);
  return Sheet ? <Sheet /> : null;
}
