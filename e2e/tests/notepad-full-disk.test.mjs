// A notepad whose support folder runs out of space: the page keeps the text and says it is not
// saved, a quit holds until the user chooses to lose it, and once space is back the next save
// stores all of it. The support folder is a small tmpfs of the window's own (App.launch's
// supportDisk), filled by the test through the window's view of it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { signIn, terminalScratch } from "../gitWorkspaces.mjs";
import { App, smallDiskRefused } from "../harness.mjs";

const { repo } = terminalScratch("full-disk");

const press = (app, chord) =>
  execFileSync("xdotool", ["key", "--clearmodifiers", chord], { env: { ...process.env, DISPLAY: app.xvfb.display } });
const footer = (app) =>
  app.driver.executeScript("return document.querySelector('textarea[aria-label=Notepad]')?.nextElementSibling?.innerText ?? ''");
const dialogText = (app) => app.driver.executeScript("return document.querySelector('[role=alertdialog]')?.innerText ?? ''");

// Takes every byte left on the disk; answers the filler's path, to give the space back.
async function fill(app) {
  const file = await app.onSupportDisk("filler");
  const fd = fs.openSync(file, "w");
  const chunk = Buffer.alloc(64 * 1024, 1);
  try {
    for (let size = chunk.length; size >= 512; ) {
      try {
        fs.writeSync(fd, chunk, 0, size);
      } catch (error) {
        if (error.code !== "ENOSPC") throw error;
        size /= 2;
      }
    }
  } finally {
    fs.closeSync(fd);
  }
  return file;
}

async function storedBodies(app) {
  const [project] = await app.invokeOk("projects_list");
  return (await app.invokeOk("notepads_list", { projectId: project.id })).map((n) => n.body);
}

test("a notepad refused by a full disk says so, holds the quit, and saves it all once space is back", { skip: smallDiskRefused() || false }, async () => {
  const app = await App.launch("notepad-full-disk", { supportDisk: "8m" });
  try {
    await app.step("refused", async () => {
      const added = await app.invokeOk("projects_add", { path: repo });
      await app.invokeOk("workspaces_refresh", { projectId: added.id });
      await signIn(app);
      await app.waitFor("the workspace", async () => {
        if (await app.driver.executeScript("return !!document.querySelector('[data-workspace-id]')")) return true;
        await app.driver.actions().keyDown(Key.CONTROL).sendKeys("1").keyUp(Key.CONTROL).perform();
        return false;
      });
      await (await app.driver.findElement(By.css("[aria-label='New tab']"))).click();
      await app.clickButton("✎ New notepad");
      const area = await app.waitFor("the editor", async () => (await app.driver.findElements(By.css("textarea[aria-label=Notepad]")))[0]);
      await area.sendKeys("kept before");
      await app.waitFor("the first save", async () => (await storedBodies(app))[0] === "kept before");

      let filler = await fill(app);
      await area.sendKeys(" and after");
      await app.waitFor("the footer to say the text is not saved", async () => (await footer(app)).includes("Not saved · database or disk is full"));

      // Ctrl+Q with text the disk refused: the window stays and says why.
      press(app, "ctrl+q");
      await app.waitFor("the question before quitting", async () =>
        (await dialogText(app)).includes("The notepad could not be saved: database or disk is full. Quit anyway?"),
      );
      assert.equal(fs.existsSync(app.exitFile), false);
      await app.clickButton("Cancel");

      // Space back: the next save stores the whole text.
      fs.rmSync(filler);
      await area.sendKeys("!");
      await app.waitFor("the save once space is back", async () => (await storedBodies(app))[0] === "kept before and after!");
      await app.waitFor("the footer to say it is saved", async () => (await footer(app)).includes("Saved ·"));

      // Refused again, the editor closed (the overview shown in its place): the quit still asks,
      // and this time the user quits anyway.
      filler = await fill(app);
      await area.sendKeys("?");
      await app.waitFor("the footer to say the text is not saved", async () => (await footer(app)).includes("Not saved"));
      await app.driver.executeScript("[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.includes('Overview')).click()");
      await app.waitFor("the editor to close", async () => (await footer(app)) === "");
      press(app, "ctrl+q");
      await app.waitFor("the question before quitting", async () => (await dialogText(app)).includes("could not be saved"));
      assert.equal(await app.clickToEnd("Quit anyway"), 0);
    });
  } finally {
    await app.close();
  }
});
