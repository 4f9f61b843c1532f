// Edits on turned pages and on text already replaced, in the real program as a
// person makes them: 20 points cropped off the top of a page turned by its own
// /Rotate and of one turned with Ctrl+R; a word replaced twice on one line; a
// word found for redaction after it was replaced; the Headers & Footers
// dialog's last size, font and colour. Each is looked at on the screen and,
// where it changes the document, in the saved file.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after } from "node:test";
import { programSuite, steady, until } from "./harness.mjs";
import {
  acceptAgreement,
  chooseMenu,
  click,
  drag,
  run,
  STORE,
  visible,
} from "./page.mjs";
import { writePdf } from "./rawPdf.mjs";

const folder = fs.mkdtempSync(path.join(os.tmpdir(), "brevane-edits-"));
after(() => fs.rmSync(folder, { recursive: true, force: true }));

// Pages 1 and 2: a letter page whose left edge has a red band and whose right
// edge a blue one, 20 points each; turned 90 degrees clockwise the red band is
// the top of the page as shown and the blue one its foot. Page 1 is turned by
// its own /Rotate, page 2 is turned in the program. Page 3 holds one line of text.
const bands = "1 0 0 rg 0 0 20 792 re f 0 0 1 rg 592 0 20 792 re f";
const words = "BT /F1 24 Tf 72 700 Td (The red fox ran) Tj ET";
const stream = (s) => `<< /Length ${s.length} >>\nstream\n${s}\nendstream`;
const file = writePdf(path.join(folder, "edits.pdf"), [
  "<< /Type /Catalog /Pages 2 0 R >>",
  "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] >>",
  "<< /Type /Page /Parent 2 0 R /Rotate 90 /Contents 6 0 R >>",
  "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
  "<< /Type /Page /Parent 2 0 R /Contents 7 0 R /Resources << /Font << /F1 8 0 R >> >> >>",
  stream(bands),
  stream(words),
  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
]);

const CTRL = "\uE009";
const undoDepth = (session) =>
  run(
    session,
    `const app = ${STORE}; return app.history[app.activeDocument.id]?.undoStack.length ?? 0`,
  );
const wrapper = (page) => `.pdf-page-wrapper[data-page="${page}"]`;
const boxOf = (session, css) =>
  run(
    session,
    `const r = document.querySelector(arguments[0])?.getBoundingClientRect(); return r ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom } : null`,
    [css],
  );
const centre = (b) => ({
  x: (b.left + b.right) / 2,
  y: (b.top + b.bottom) / 2,
});

// One page of the saved file as pdftoppm draws it (1 pixel a point).
function picture(pdf, page) {
  const ppm = execFileSync(
    "pdftoppm",
    ["-cropbox", "-r", "72", "-f", String(page), "-l", String(page), pdf],
    { maxBuffer: 64 << 20 },
  );
  const head = ppm
    .toString("latin1", 0, 40)
    .match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  const [width, height] = [Number(head[1]), Number(head[2])];
  const body = ppm.subarray(head[0].length);
  const at = (x, y) =>
    Array.from(body.subarray(3 * (y * width + x), 3 * (y * width + x) + 3));
  const row = (y) => Array.from({ length: width }, (_, x) => at(x, y));
  return { width, height, row };
}
const red = ([r, g, b]) => r > 200 && g < 80 && b < 80;
const blue = ([r, g, b]) => b > 200 && r < 80 && g < 80;

programSuite(
  "edits on turned pages and replaced text",
  (suite) => {
    const session = () => suite.app.session;

    // Crop mode on the current page: the top edge dragged 20 points down, the
    // other corner past the page's foot and right edge, so only the top moves.
    async function cropTop(page) {
      await run(
        session(),
        `${STORE}.setCurrentPage(${STORE}.activeDocument.id, ${page})`,
      );
      await chooseMenu(session(), "tools", "crop");
      await until(
        () => visible(session(), `${wrapper(page)} .crop-overlay`),
        `the crop overlay on page ${page}`,
      );
      await steady(
        async () => JSON.stringify(await boxOf(session(), wrapper(page))),
        `page ${page} standing still`,
      );
      const frame = await boxOf(session(), wrapper(page));
      const zoom = await run(session(), `return ${STORE}.activeDocument.zoom`);
      await drag(
        session(),
        centre(await boxOf(session(), `${wrapper(page)} .crop-nw`)),
        { x: frame.left - 30, y: frame.top + 20 * zoom },
      );
      await drag(
        session(),
        centre(await boxOf(session(), `${wrapper(page)} .crop-se`)),
        { x: frame.right + 30, y: frame.bottom + 30 },
      );
      const rect = await boxOf(session(), `${wrapper(page)} .crop-rect`);
      // The crop box shown runs over the page as it is turned on the screen.
      assert.ok(
        Math.abs(rect.left - frame.left) < 2 &&
          Math.abs(rect.right - frame.right) < 2 &&
          Math.abs(rect.bottom - frame.bottom) < 2,
        JSON.stringify({ rect, frame }),
      );
      const depth = await undoDepth(session());
      await click(session(), `${wrapper(page)} .crop-bar .crop-this`);
      await until(
        async () => (await undoDepth(session())) === depth + 1,
        `page ${page} cropped`,
        20000,
      );
    }

    suite.check(
      "20 points cropped off the top of a page turned 90 degrees come off the top of its content",
      async () => {
        await acceptAgreement(session());
        await until(
          () => visible(session(), `${wrapper(1)} img.pdf-page-canvas`),
          "page 1 drawn",
          20000,
        );
        await run(
          session(),
          `const app = ${STORE}; app.setZoom(app.activeDocument.id, 0.5)`,
        );
        await run(
          session(),
          `${STORE}.setCurrentPage(${STORE}.activeDocument.id, 2)`,
        );
        await until(
          () =>
            run(session(), `return ${STORE}.activeDocument.currentPage === 2`),
          "page 2 current",
        );
        await session().pressKeys(["r"], [CTRL]);
        await until(
          () =>
            run(
              session(),
              `return ${STORE}.activeDocument.pages[1].rotation === 90`,
            ),
          "page 2 turned",
        );
        // The page turned here first, while its record still has the size it was read with.
        await cropTop(2);
        await cropTop(1);
        await session().pressKeys(["s"], [CTRL]);
        await until(
          () =>
            run(
              session(),
              `return ${STORE}.activeDocument.isModified === false`,
            ),
          "the cropped document saved",
          20000,
        );
        for (const page of [1, 2]) {
          const p = picture(file, page);
          const what = `page ${page}: ${p.width}x${p.height}`;
          // Turned, the page is 792 wide and 612 high; 20 of its height are gone.
          assert.ok(
            Math.abs(p.width - 792) <= 1 && Math.abs(p.height - 592) <= 3,
            what,
          );
          const rows = [0, 1, 2, p.height - 3].map(p.row);
          assert.ok(
            !rows.slice(0, 3).some((r) => r.some(red)),
            `${what}: the red band at the top is cut off`,
          );
          assert.ok(
            rows[3].filter(blue).length > 0.9 * p.width,
            `${what}: the blue band at the foot stays`,
          );
        }
      },
    );

    const text = (css) => run(session(), 'return document.querySelector(arguments[0])?.textContent.trim() ?? null', [css])
    async function typeInto(css, value) {
      await run(session(), 'const i = document.querySelector(arguments[0]); i.focus(); i.select()', [css])
      await session().pressKeys([...value])
    }
    async function acknowledge(pattern) {
      await until(() => visible(session(), '.message-dialog'), 'a message')
      assert.match(await text('.message-text'), pattern)
      await click(session(), '.message-ok')
      await until(async () => !(await visible(session(), '.message-dialog')), 'the message to close')
    }
    async function replaceOnce(find, by) {
      await session().pressKeys(['h'], [CTRL])
      await until(() => visible(session(), '.find-replace .find-term'), 'the find and replace dialog')
      await typeInto('.find-term', find)
      await typeInto('.find-replacement', by)
      await click(session(), '.find-all')
      await until(async () => /^1 found on 1 page(?!s)\./.test((await text('.find-summary')) ?? ''), `"${find}" found once`)
      await click(session(), '.find-replace-button')
      await acknowledge(/^1 line changed\./)
    }
    const marks3 = () => run(session(), `return JSON.parse(JSON.stringify(${STORE}.activeDocument.pages[2].annotations ?? []))`)
    // The words the marks of page 3 show on the screen.
    const shownWords = () =>
      run(session(), `return [...document.querySelectorAll('${wrapper(3)} [data-annotation-id]')].map((e) => e.textContent.trim()).filter(Boolean)`)

    suite.check('a word replaced twice on one line: the page shows only the last wording and the saved file has it once', async () => {
      await run(session(), `const app = ${STORE}; app.setZoom(app.activeDocument.id, 1)`)
      await run(session(), `${STORE}.setCurrentPage(${STORE}.activeDocument.id, 3)`)
      await until(() => visible(session(), `${wrapper(3)} .text-layer-item`), 'the text of page 3', 20000)
      await run(session(), 'document.activeElement?.blur()')
      await replaceOnce('red', 'blue')
      await replaceOnce('blue', 'green')
      const marks = await marks3()
      assert.deepEqual(
        marks.map((m) => [m.type, m.content || '']),
        [
          ['rectangle', ''],
          ['text', 'The green fox ran'],
        ],
      )
      await until(async () => JSON.stringify(await shownWords()) === JSON.stringify(['The green fox ran']), 'only the last wording on the page')
      const png = await session().screenshot()
      if (process.env.BREVANE_EDITS_SHOT) fs.writeFileSync(process.env.BREVANE_EDITS_SHOT, png)
      await session().pressKeys(['s'], [CTRL])
      await until(() => run(session(), `return ${STORE}.activeDocument.isModified === false`), 'the replaced line saved', 20000)
      const words = execFileSync('pdftotext', ['-f', '3', '-l', '3', file, '-'], { encoding: 'utf8' })
      assert.equal(words.match(/green/g)?.length ?? 0, 1, words)
      assert.doesNotMatch(words, /blue/)
    })

    suite.check('find and redact after a replace marks the new word where the page shows it, not the covered old one', async () => {
      await chooseMenu(session(), 'tools', 'find-and-redact')
      await until(() => visible(session(), '.redact-search .redact-terms'), 'the find and redact dialog')
      await run(session(), "document.querySelectorAll('.redact-kinds input:checked').forEach((i) => i.click())")
      await typeInto('.redact-terms', 'green')
      await session().pressKeys(['\uE007', ...'red'])
      await click(session(), '.redact-search-button')
      await until(() => text('.redact-summary'), 'the findings')
      assert.match(await text('.redact-summary'), /^Found 1 on 1 page(?!s)\./)
      assert.equal(await text('.redact-hit .redact-text'), 'green')
      await click(session(), '.redact-mark')
      await acknowledge(/^1 item marked for redaction\./)
      const marks = await marks3()
      const box = marks.find((m) => m.type === 'text')
      const mark = marks.find((m) => m.type === 'redaction')
      assert.ok(mark && mark.x >= box.x && mark.x + mark.width <= box.x + box.width + 1 && Math.abs(mark.y - box.y) < 1, JSON.stringify(marks))
      // "green" is the second word of the box: the mark starts past its first word.
      assert.ok(mark.x > box.x + 0.2 * box.width, JSON.stringify({ mark, box }))
    })

    suite.check('the Headers & Footers dialog opens again with the size, font and colour chosen last', async () => {
      const open = async () => {
        await chooseMenu(session(), 'tools', 'header-footer')
        await until(() => visible(session(), '.hf-size'), 'the headers and footers dialog')
      }
      const choices = () => run(session(), "return ['.hf-size', '.hf-family', '.hf-color'].map((c) => document.querySelector(c).value)")
      await open()
      await typeInto('.hf-size', '14')
      await click(session(), '.hf-family')
      await run(session(), "const s = document.querySelector('.hf-family'); s.value = 'serif'; s.dispatchEvent(new Event('change'))")
      await run(session(), "const c = document.querySelector('.hf-color'); c.value = '#cc0000'; c.dispatchEvent(new Event('input'))")
      assert.deepEqual(await choices(), ['14', 'serif', '#cc0000'])
      await session().pressKeys(['\uE00C'])
      await until(async () => !(await visible(session(), '.hf-size')), 'the dialog closed')
      await open()
      assert.deepEqual(await choices(), ['14', 'serif', '#cc0000'])
      await session().pressKeys(['\uE00C'])
      await until(async () => !(await visible(session(), '.hf-size')), 'the dialog closed again')
    })
  },
  { args: [file] },
);
