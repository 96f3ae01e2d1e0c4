// Quiet text on a row darker than the window (selected or hovered), where the quiet role falls
// below 4.5:1: one step further from the ground, as the sidebar's key hint is drawn.
export const raisedQuiet = 'text-zinc-600 dark:text-zinc-400';
// The same on a row that is raised only while hovered (a `group`).
export const hoveredQuiet = 'text-quiet group-hover:text-zinc-600 dark:group-hover:text-zinc-400';
