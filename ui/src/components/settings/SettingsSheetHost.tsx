import { lazy, Suspense, useEffect, useState } from 'react';
import { useSettingsStore } from '../../stores/settings';

const load = () => import('./SettingsSheet');
const SettingsSheet = lazy(load);

// The sheet's code is fetched once the page is idle, or at the first opening if that comes first;
// nothing of it is needed for the first frame.
export function SettingsSheetHost() {
  const open = useSettingsStore((s) => s.sheetOpen);
  const [wanted, setWanted] = useState(open);
  if (open && !wanted) setWanted(true);
  useEffect(() => {
    const timer = setTimeout(() => void load().catch(() => {}), 1500);
    return () => clearTimeout(timer);
  }, []);
  if (!wanted) return null;
  return (
    <Suspense fallback={null}>
      <SettingsSheet />
    </Suspense>
  );
}
