// Class names the overview's cards share.

export const listBox = 'rounded-sm border border-zinc-200 bg-white dark:border-zinc-800 dark:bg-zinc-900';
export const textButton = 'text-[12px] text-zinc-500 hover:text-zinc-900 dark:hover:text-zinc-100';
