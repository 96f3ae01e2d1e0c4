// The notice stack stands 16 px from the window's right and bottom edges with 8 px between its
// cards. While it shows, the controls in that corner keep the space it takes (its height, the
// inset below it and one gap above it) free beneath them, so nothing to press lies under a notice.

const stackInset = 16;
const stackGap = 8;

// The space to keep free at the bottom of the corner, in whole pixels: none while nothing shows.
export function noticeReserve(stackHeight: number): number {
  return stackHeight > 0 ? Math.ceil(stackHeight) + stackInset + stackGap : 0;
}

// The CSS property the stack keeps up to date on the root element.
export const reserveProperty = '--notice-reserve';
