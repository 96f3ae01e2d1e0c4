// The sidebar's small line drawings.

const base = {
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth: 1.5,
  strokeLinecap: 'round' as const,
  strokeLinejoin: 'round' as const,
  'aria-hidden': true,
};

export const FolderIcon = ({ size = 14 }: { size?: number }) => (
  <svg width={size} height={size} viewBox="0 0 16 16" {...base}>
    <path d="M2 4.5h4l1.5 1.5H14v6.5H2z" />
  </svg>
);

export const GearIcon = () => (
  <svg width={14} height={14} viewBox="0 0 16 16" {...base}>
    <circle cx="8" cy="8" r="2.2" />
    <path d="M8 1.8v2M8 12.2v2M1.8 8h2M12.2 8h2M3.6 3.6l1.4 1.4M11 11l1.4 1.4M3.6 12.4 5 11M11 5l1.4-1.4" />
  </svg>
);

export const SearchIcon = () => (
  <svg width={13} height={13} viewBox="0 0 16 16" {...base}>
    <circle cx="7" cy="7" r="4.5" />
    <path d="m10.5 10.5 3.5 3.5" />
  </svg>
);

export const Chevron = ({ collapsed }: { collapsed: boolean }) => (
  <svg width={10} height={10} viewBox="0 0 16 16" {...base} className={collapsed ? '-rotate-90' : ''}>
    <path d="m4 6 4 4 4-4" />
  </svg>
);

export const PlusIcon = () => (
  <svg width={12} height={12} viewBox="0 0 16 16" {...base}>
    <path d="M8 3v10M3 8h10" />
  </svg>
);

export const DotsIcon = () => (
  <svg width={12} height={12} viewBox="0 0 16 16" fill="currentColor" aria-hidden>
    <circle cx="3.5" cy="8" r="1.3" />
    <circle cx="8" cy="8" r="1.3" />
    <circle cx="12.5" cy="8" r="1.3" />
  </svg>
);
