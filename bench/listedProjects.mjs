// Projects for the real-window benchmarks: `projects` git repositories in a scratch folder, each
// with `perProject` workspaces (its main checkout and worktree folders) that the fake ws lists.
// Sets PATH, WS_LISTINGS and WS_FAKE_DIR for the application launched afterwards.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../tests/fixtures");

export function listedProjects(label, projects, perProject) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), `tavrick-bench-${label}-`));
  const listings = path.join(scratch, "listings");
  for (const d of [listings, path.join(scratch, "ws")]) fs.mkdirSync(d);
  process.env.PATH = `${fixtures}/ws-listings:${fixtures}:${process.env.PATH}`;
  process.env.WS_LISTINGS = listings;
  process.env.WS_FAKE_DIR = path.join(scratch, "ws");

  const dirs = [];
  for (let p = 0; p < projects; p++) {
    const name = `p${String(p).padStart(2, "0")}`;
    const dir = path.join(scratch, name);
    fs.mkdirSync(dir);
    execFileSync("git", ["-C", dir, "init", "-q", "-b", "main"]);
    execFileSync("git", ["-C", dir, "-c", "user.email=b@b", "-c", "user.name=b", "commit", "-q", "--allow-empty", "-m", "i"]);
    const sites = [];
    for (let w = 1; w < perProject; w++) {
      const branch = `feature/w${String(w).padStart(2, "0")}`;
      const wt = path.join(scratch, "trees", name, String(w));
      fs.mkdirSync(wt, { recursive: true });
      sites.push({ site: `${name}-${w}`, branch, path: wt, base: "main", dirty: false, ahead: 0 });
    }
    fs.writeFileSync(path.join(listings, `${name}.json`), JSON.stringify(sites));
    dirs.push(dir);
  }
  return { scratch, dirs };
}

function wsRunning() {
  try {
    execFileSync("pgrep", ["-f", `${fixtures}/ws`], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

// Resolves when no ws child has been running for `quietMs`: the page's refresh after a load is over.
export async function settle(quietMs = 1500) {
  let quietSince = Date.now();
  const deadline = Date.now() + 120000;
  while (Date.now() - quietSince < quietMs && Date.now() < deadline) {
    if (wsRunning()) quietSince = Date.now();
    await new Promise((r) => setTimeout(r, 100));
  }
}
