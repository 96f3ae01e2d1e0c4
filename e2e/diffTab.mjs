// Opening the diff tab of a worktree in the real window: the scope it compares with set ("head",
// "base"), the project added and listed through the core, the page signed in, the workspace
// selected and "± Diff" chosen from the new-tab menu.
import { By } from "selenium-webdriver";
import { signIn } from "./gitWorkspaces.mjs";

export const script = (app, body, ...args) => app.driver.executeScript(body, ...args);

export async function openDiffTab(app, projectDir, branch, scope) {
  await app.invoke("settings_set", { key: "diff_scope", value: scope });
  const added = await app.invoke("projects_add", { path: projectDir });
  if (!added.ok) throw new Error(`projects_add: ${JSON.stringify(added.value)}`);
  const refreshed = await app.invoke("workspaces_refresh", { projectId: added.value.id });
  if (!refreshed.ok) throw new Error(`workspaces_refresh: ${JSON.stringify(refreshed.value)}`);
  await signIn(app);
  await app.waitFor(`the row of ${branch}`, () =>
    script(app, "return [...document.querySelectorAll('[data-workspace-row]')].some((r) => r.textContent.includes(arguments[0]))", branch),
  );
  await script(
    app,
    "[...document.querySelectorAll('[data-workspace-row]')].find((r) => r.textContent.includes(arguments[0])).querySelector('button').click()",
    branch,
  );
  await app.waitFor("the workspace view", () => script(app, "return !!document.querySelector('[data-workspace-id]')"));
  await app.driver.findElement(By.css('[aria-label="New tab"]')).click();
  const entry = await app.driver.wait(
    async () => (await app.driver.findElements(By.xpath("//*[normalize-space(text())='± Diff']")))[0] ?? null,
  );
  await entry.click();
  await app.waitFor("the diff tab", () => script(app, "return !!document.querySelector('[data-diff-area]')"));
}

// The file whose diff is shown, or null.
export const shownFile = (app) => script(app, "return document.querySelector('[data-diff-area]')?.dataset.diffFile ?? null");

// How many changed files the tree counts (-1 before it is drawn).
export const treeFiles = (app) => script(app, "return Number(document.querySelector('[role=tree]')?.dataset.files ?? -1)");

// The tree's rows as "R new-name.txt +0 −0" / "dir ▾ src", in order.
export const treeRows = (app) =>
  script(
    app,
    `return [...document.querySelectorAll('[role=tree] [role=treeitem]')].map((r) =>
       (r.getAttribute('aria-expanded') !== null ? 'dir ' : '') + r.innerText.replace(/\\s+/g, ' ').trim())`,
  );

export const clickRow = (app, path) =>
  script(
    app,
    `const r = [...document.querySelectorAll('[role=tree] [role=treeitem]')].find((r) => r.title === arguments[0]);
     if (!r) throw new Error('no row ' + arguments[0]); r.click();`,
    path,
  );

export const setScope = (app, key) =>
  script(
    app,
    `const s = document.querySelector('select[aria-label=Compare]');
     s.value = arguments[0]; s.dispatchEvent(new Event('change', { bubbles: true }));`,
    key,
  );

// Opens the comment form under line 1 in the first of the rows `rows` (a selector; the diff's
// rows unless told) that shows `text`; resolves with its field, focused.
export async function openCommentField(app, rows = "[data-diff-area] [data-row]", text = "") {
  await app.waitFor(`the add button on line 1${text ? ` of the row showing ${text}` : ""}`, () =>
    script(
      app,
      `const row = [...document.querySelectorAll(arguments[0])].find((r) => r.textContent.includes(arguments[1]));
       // The "+" is drawn on the line under the pointer.
       row?.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
       const add = row?.querySelector('button[aria-label="Comment on line 1"]');
       if (!add) return false;
       add.click();
       return true;`,
      rows,
      text,
    ),
  );
  const field = await app.waitFor("the comment field", () =>
    script(app, "return document.querySelector(\"textarea[placeholder='Comment for the agent…']\")"),
  );
  await field.click();
  return field;
}

// The page's marks of its list loads since the last clear, in order: "asked", "answered",
// "failed". The next load is asked for in the same instant its forerunner answers, and marks of
// one instant come in any order: an answer sorts before an ask of its instant.
export const listMarks = (app) =>
  script(
    app,
    `const rank = (name) => (name === 'asked' ? 1 : 0);
     return performance.getEntriesByType('mark')
       .filter((e) => e.name.startsWith('tavrick:diff:list-'))
       .map((e) => ({ t: e.startTime, name: e.name.slice('tavrick:diff:list-'.length) }))
       .sort((a, b) => a.t - b.t || rank(a.name) - rank(b.name))
       .map((e) => e.name);`,
  );
