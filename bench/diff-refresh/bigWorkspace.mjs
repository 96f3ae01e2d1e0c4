// The big workspace of the diff benchmarks, in a new scratch folder: a project `big` whose
// worktree on feat/bench has `changes` changed files (a.ts and generated sources with paths of
// about 120 bytes, 200 files a folder); `generate` writes more of them, as a build would.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fixtures, git, gitProject, useGitWs, writeFiles } from "../../e2e/gitWorkspaces.mjs";

export function bigWorkspace(name, changes) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), `tavrick-${name}-bench-`));
  process.env.WS_FAKE_DIR = path.join(scratch, "ws");
  process.env.PATH = `${fixtures}:${process.env.PATH}`;
  useGitWs(process.env.WS_FAKE_DIR);
  const { dir } = gitProject(scratch, "big", { "a.ts": "export const a = 1;\n" });
  const tree = path.join(scratch, "big-feat-bench");
  git(dir, "worktree", "add", "-q", "-b", "feat/bench", tree);
  writeFiles(tree, { "a.ts": "export const a = 2;\n" });
  const deep = "generated/sources/of/the/build/with/a/long/prefix";
  const generate = (root, n, from = 0) => {
    for (let i = from; i < from + n; i += 200) {
      const folder = path.join(tree, root, deep, `module-${String(i / 200).padStart(4, "0")}`);
      fs.mkdirSync(folder, { recursive: true });
      for (let f = 0; f < Math.min(200, from + n - i); f++)
        fs.writeFileSync(path.join(folder, `generated-source-file-number-${f}.ts`), `export const v = ${f};\n`);
    }
  };
  generate("src", changes - 1);
  return { scratch, dir, tree, generate };
}
