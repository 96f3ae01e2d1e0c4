// The start-up benchmark's reference page: nothing but its first frame's mark.
requestAnimationFrame(() => performance.mark('tavrick:first-frame:blank'));
