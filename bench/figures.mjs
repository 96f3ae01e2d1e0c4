// How the window benchmarks print their figures.
import os from "node:os";

export const sorted = (xs) => [...xs].sort((a, b) => a - b);
export const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
export const p95 = (xs) => sorted(xs)[Math.min(xs.length - 1, Math.ceil(xs.length * 0.95) - 1)];
export const ms = (v) => `${v.toFixed(1)} ms`;
export const figures = (xs) => `median ${ms(median(xs))}, p95 ${ms(p95(xs))}, worst ${ms(Math.max(...xs))} (n=${xs.length})`;
export const load = () =>
  os
    .loadavg()
    .map((l) => l.toFixed(2))
    .join(" ");
