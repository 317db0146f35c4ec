// The web page in Chromium: loading, the demo set and its LCD, the export
// against the native renderer, pitch through the AudioWorklet, a folder with a
// missing file, and no request that carries ROM bytes.
//
// Needs scripts/web.sh to have built build/web and the native build (BUILD,
// default build) its renderer. Writes build/web-test/page.png.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, serve } from './harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const site = path.join(root, 'build/web');
const native = path.resolve(root, process.env.BUILD || 'build');
const artefacts = path.join(root, 'build/web-test');
fs.mkdirSync(artefacts, { recursive: true });

const results = [];
async function check(name, f) {
  const started = Date.now();
  try {
    await f();
    results.push([name, true]);
    console.log(`ok   ${name} (${Date.now() - started} ms)`);
  } catch (err) {
    results.push([name, false]);
    console.log(`FAIL ${name}\n     ${String(err.stack || err).split('\n').join('\n     ')}`);
  }
}

const { origin, requests, close } = await serve(site);
const { browser, cleanup } = await launch();
const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'orvale-web-downloads-'));
const page = await browser.newPage();
await page.setViewport({ width: 900, height: 1100 });
const consoleErrors = [];
page.on('console', (m) => {
  if (m.type() === 'error') consoleErrors.push(m.text());
});
page.on('pageerror', (e) => consoleErrors.push(String(e)));
const foreign = [];
browser.on('targetcreated', () => {});
page.on('request', (r) => {
  if (!r.url().startsWith(origin) && !r.url().startsWith('blob:') && !r.url().startsWith('data:')) foreign.push(r.url());
});
const cdp = await page.createCDPSession();
await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, eventsEnabled: true });

const ready = () => page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
const modelName = () => page.$eval('#model-name', (e) => e.textContent);

// The samples of a WAV file's data chunk.
function wavData(buf) {
  let pos = 12;
  while (pos + 8 <= buf.length) {
    const id = buf.toString('latin1', pos, pos + 4);
    const size = buf.readUInt32LE(pos + 4);
    if (id === 'data') return buf.subarray(pos + 8, pos + 8 + size);
    pos += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}

// A one-track MIDI file: program 0, A4 held for `seconds` at 120 BPM
// (96 ticks per quarter note, so 192 ticks a second).
function sustainedA4(seconds) {
  const ticks = 192 * seconds;
  const vlq = (n) => {
    const out = [n & 0x7f];
    while ((n >>= 7)) out.unshift((n & 0x7f) | 0x80);
    return out;
  };
  const track = [0x00, 0xc0, 0x00, 0x00, 0x90, 69, 110, ...vlq(ticks), 0x80, 69, 0, 0x00, 0xff, 0x2f, 0x00];
  const header = [0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 0x4d, 0x54, 0x72, 0x6b];
  const len = track.length;
  return Buffer.from([...header, len >>> 24, (len >>> 16) & 255, (len >>> 8) & 255, len & 255, ...track]);
}

// The strongest frequency within a semitone of A4, by a Hann-windowed
// single-frequency transform on a 0.05 Hz grid; and the signal's RMS.
function a4Pitch({ rate, samples: x }) {
  const n = x.length;
  const w = x.map((v, i) => v * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (n - 1))));
  let best = 0;
  let bestF = 0;
  for (let f = 415; f <= 466; f += 0.05) {
    const k = (2 * Math.PI * f) / rate;
    let re = 0;
    let im = 0;
    for (let i = 0; i < n; i++) {
      re += w[i] * Math.cos(k * i);
      im += w[i] * Math.sin(k * i);
    }
    const p = re * re + im * im;
    if (p > best) {
      best = p;
      bestF = f;
    }
  }
  const rms = Math.sqrt(x.reduce((a, v) => a + v * v, 0) / n);
  return { hz: bestF, cents: 1200 * Math.log2(bestF / 440), rms };
}

// Taps the unit's output for 1.5 s, from 0.6 s after `start` (a string of
// code run in the page) has run.
function captureAfter(start) {
  return page.evaluate(
    (start) =>
      new Promise((ok) => {
        const app = window.orvale;
        const tap = app.ctx.createScriptProcessor(4096, 2, 2);
        const samples = [];
        const want = Math.round(1.5 * app.ctx.sampleRate);
        let skip = Math.round(0.6 * app.ctx.sampleRate);
        tap.onaudioprocess = (e) => {
          const x = e.inputBuffer.getChannelData(0);
          for (let i = 0; i < x.length && samples.length < want; i++) {
            if (skip > 0) skip--;
            else samples.push(x[i]);
          }
          if (samples.length >= want) {
            tap.disconnect();
            app.node.disconnect(tap);
            ok({ rate: app.ctx.sampleRate, samples });
          }
        };
        app.node.connect(tap);
        tap.connect(app.ctx.destination);
        new Function(start)();
      }),
    start,
  );
}

try {
  await page.goto(`${origin}/`, { waitUntil: 'load' });
  await ready();

  await check('the page loads with its controls and no console errors', async () => {
    for (const id of ['rom-folder', 'demo-set', 'midi-file', 'play', 'stop', 'export-wav', 'midi-inputs', 'lcd']) {
      assert.ok(await page.$(`#${id}`), `#${id} is missing`);
    }
    // Every control has a name a screen reader reads out.
    const unnamed = await page.$$eval('button, input, select', (els) =>
      els
        .filter((e) => !e.hidden && e.type !== 'hidden')
        .filter((e) => !(e.labels && e.labels.length) && !e.getAttribute('aria-label') && !e.textContent.trim())
        .map((e) => e.id || e.outerHTML),
    );
    assert.deepEqual(unnamed, []);
    assert.deepEqual(consoleErrors, []);
  });

  await check('a folder with a missing or wrong-sized file says so, naming it', async () => {
    const mk2 = await page.evaluate(() => [0, 1, 2, 3, 4, 5].map((s) => window.orvale.names.fileName(0, s)).filter(Boolean));
    const demo = fs.readFileSync(path.join(site, 'demo/files.txt'), 'utf8').split('\n').filter(Boolean);
    const cases = [
      {
        // The SC-55mk2's files with its second program ROM left out (stand-ins
        // of 1 KB: the files are all looked for before any is read).
        files: Object.fromEntries(mk2.filter((n) => n !== mk2[1]).map((n) => [n, Buffer.alloc(1024, 0x5a)])),
        message: `FATAL ERROR: One of required data ROM files is missing: ${mk2[1]}.`,
      },
      {
        // The demo set with its second program ROM cut to 1000 bytes.
        files: Object.fromEntries(
          demo.map((n) => {
            const bytes = fs.readFileSync(path.join(site, 'demo', n));
            return [n, n === 'sc55_rom2.bin' ? bytes.subarray(0, 1000) : bytes];
          }),
        ),
        message: 'FATAL ERROR: Failed to read the mcu ROM2.',
      },
    ];
    for (const c of cases) {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvale-web-roms-'));
      for (const [n, bytes] of Object.entries(c.files)) fs.writeFileSync(path.join(dir, n), bytes);
      await page.$eval('#rom-message', (e) => (e.textContent = ''));
      const input = await page.$('#rom-folder-input');
      await input.uploadFile(dir); // the folder, as the folder picker gives it
      await page.waitForFunction(() => document.querySelector('#rom-message').textContent !== '', { timeout: 10000 });
      assert.equal(await page.$eval('#rom-message', (e) => e.textContent), c.message);
      assert.equal(await modelName(), 'no ROMs loaded');
      fs.rmSync(dir, { recursive: true });
    }
  });

  let lcd;
  await check('the demo set loads and the LCD shows the library\'s picture', async () => {
    await page.click('#demo-set');
    await page.waitForFunction(() => document.querySelector('#model-name').textContent !== 'no ROMs loaded', { timeout: 30000 });
    assert.equal(await page.$eval('#rom-message', (e) => e.textContent), '');
    // Once booted (two seconds of the unit's time), one picture off the canvas
    // and the frame it was drawn at.
    lcd = await page.evaluate(
      () =>
        new Promise((ok) => {
          window.orvale.onLcd = (frame, canvas) => {
            if (frame < 2 * window.orvale.rate) return;
            window.orvale.onLcd = null;
            const d = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
            ok({ frame, width: d.width, height: d.height, pixels: Array.from(d.data) });
          };
        }),
    );
    // The same picture from a unit of its own, run as long with no input.
    const reference = await page.evaluate(async (frames) => {
      const { Engine } = await import('./engine/wasm.js');
      const app = window.orvale;
      const e = new Engine(app.module);
      const roms = e.loadRoms(app.model, app.files);
      const unit = e.createUnit(roms);
      const out = e.alloc(4 * 4096);
      for (let left = frames; left > 0; left -= Math.min(left, 4096)) e.x.orvale_unit_render_s16(unit, out, Math.min(left, 4096));
      const w = e.x.orvale_unit_lcd_width(unit);
      const h = e.x.orvale_unit_lcd_height(unit);
      const bg = e.copyIn(app.background.subarray(0, w * h * 4));
      const pic = e.alloc(w * h * 4);
      e.x.orvale_unit_lcd_picture(unit, pic, bg);
      e.refresh();
      return { width: w, height: h, pixels: Array.from(e.u8.subarray(pic, pic + w * h * 4)) };
    }, lcd.frame);
    assert.equal(lcd.width, reference.width);
    assert.equal(lcd.height, reference.height);
    // Text on it: the LCD area holds pixels of more than one colour, and the
    // picture differs from the plain background.
    const colours = new Set();
    for (let i = 0; i < lcd.pixels.length; i += 4) colours.add((lcd.pixels[i] << 16) | (lcd.pixels[i + 1] << 8) | lcd.pixels[i + 2]);
    assert.ok(colours.size >= 2, `only ${colours.size} colour`);
    let same = 0;
    for (let i = 0; i < lcd.pixels.length; i++) if (lcd.pixels[i] === reference.pixels[i]) same++;
    assert.equal(same, lcd.pixels.length, `${lcd.pixels.length - same} bytes differ from the library's picture`);
  });

  await check('the LCD picture is not the bare background', async () => {
    const bg = fs.readFileSync(path.join(site, 'demo/back.data'));
    let differ = 0;
    for (let i = 0; i < lcd.pixels.length; i += 4) {
      if (lcd.pixels[i] !== bg[i] || lcd.pixels[i + 1] !== bg[i + 1] || lcd.pixels[i + 2] !== bg[i + 2]) differ++;
    }
    assert.ok(differ > 500, `only ${differ} pixels drawn over the background`);
  });

  await check('"Export WAV" of the demo song downloads the native renderer\'s samples', async () => {
    const wav = path.join(artefacts, 'native-demo.wav');
    execFileSync(path.join(native, 'orvale-sc55-render'), ['-q', '-d', path.join(native, 'demo/roms'), '-o', wav, path.join(native, 'demo/demo.mid')]);
    const expected = wavData(fs.readFileSync(wav));
    const done = new Promise((ok) => cdp.on('Browser.downloadProgress', (e) => e.state === 'completed' && ok(e)));
    await page.click('#export-wav');
    await done;
    const file = path.join(downloads, 'demo.wav');
    const got = fs.readFileSync(file);
    const data = wavData(got);
    assert.equal(data.length, expected.length);
    assert.ok(data.equals(expected), 'the samples differ');
    assert.equal(got.readUInt32LE(24), await page.evaluate(() => window.orvale.rate));
    const exp = await page.evaluate(() => window.orvale.lastExport);
    console.log(`     export: ${(exp.frames / exp.rate).toFixed(2)} s of audio in ${exp.seconds.toFixed(3)} s, ${exp.speed.toFixed(1)}x real time`);
    assert.equal(await page.$eval('#export-progress', (e) => e.value), 1);
  });

  await check('the demo song plays through the AudioWorklet, its position bar moving', async () => {
    await page.click('#play');
    await page.waitForFunction(() => document.querySelector('#position').value > 0.1, { timeout: 30000, polling: 200 });
    assert.match(await page.$eval('#time', (e) => e.textContent), /^0:0[1-9] \/ 0:1[0-9]$/);
    await page.screenshot({ path: path.join(artefacts, 'page.png'), fullPage: true });
    await page.click('#stop');
  });

  await check('a sustained A4 through the AudioWorklet is 440 Hz within 10 cents', async () => {
    const mid = path.join(artefacts, 'a4.mid');
    fs.writeFileSync(mid, sustainedA4(4));
    const input = await page.$('#midi-file');
    await input.uploadFile(mid);
    await page.waitForFunction(() => window.orvale.song && window.orvale.song.name === 'a4.mid');
    const { hz, cents, rms } = a4Pitch(await captureAfter("document.querySelector('#play').click()"));
    console.log(`     A4 measured at ${hz.toFixed(2)} Hz (${cents.toFixed(2)} cents), RMS ${rms.toFixed(4)}`);
    assert.ok(rms > 0.001, 'no sound');
    assert.ok(Math.abs(cents) <= 10, `${cents} cents off`);
    await page.click('#stop');
  });

  await check('Loop starts the song again at its end, Stop ends it', async () => {
    const mid = path.join(artefacts, 'one-second.mid');
    fs.writeFileSync(mid, sustainedA4(1));
    await (await page.$('#midi-file')).uploadFile(mid);
    await page.waitForFunction(() => window.orvale.song && window.orvale.song.name === 'one-second.mid');
    await page.click('#loop');
    const seen = await page.evaluate(
      () =>
        new Promise((ok) => {
          const bar = document.querySelector('#position');
          const values = [];
          document.querySelector('#play').click();
          const t = setInterval(() => {
            values.push(bar.value);
            if (values.length === 60) {
              clearInterval(t);
              ok({ values, playing: window.orvale.playing });
            }
          }, 50);
        }),
    );
    // Three seconds of a one-second song: the bar climbs and falls back.
    let wraps = 0;
    for (let i = 1; i < seen.values.length; i++) if (seen.values[i] < seen.values[i - 1] - 0.5) wraps++;
    assert.ok(wraps >= 2, `the bar wrapped ${wraps} times: ${seen.values.join(' ')}`);
    assert.equal(seen.playing, true);
    await page.click('#stop');
    await page.click('#loop');
    assert.equal(await page.evaluate(() => window.orvale.playing), false);
  });

  await check('the computer key N plays A4 on the on-screen keyboard', async () => {
    await page.focus('body');
    const capture = captureAfter("window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyN', key: 'n' }))");
    const { hz, cents, rms } = a4Pitch(await capture);
    await page.evaluate(() => window.dispatchEvent(new KeyboardEvent('keyup', { code: 'KeyN', key: 'n' })));
    console.log(`     key N measured at ${hz.toFixed(2)} Hz (${cents.toFixed(2)} cents), RMS ${rms.toFixed(4)}`);
    assert.ok(rms > 0.001, 'no sound');
    assert.ok(Math.abs(cents) <= 10, `${cents} cents off`);
  });

  await check('Web MIDI: SysEx asked for only when ticked, the port list follows the devices', async () => {
    // A stand-in for the browser's MIDI access (this machine has no MIDI devices).
    const seen = await page.evaluate(async () => {
      const asked = [];
      const inputs = new Map([['a', { id: 'a', name: 'Keyboard A' }]]);
      const access = { inputs, onstatechange: null };
      navigator.requestMIDIAccess = async (options) => {
        asked.push({ ...options });
        return access;
      };
      document.querySelector('#midi-connect').click();
      await new Promise((r) => setTimeout(r, 100));
      const names = () => [...document.querySelectorAll('#midi-inputs option')].map((o) => o.textContent);
      const first = names();
      inputs.set('b', { id: 'b', name: 'Cable B' });
      access.onstatechange();
      const second = names();
      document.querySelector('#midi-inputs').value = 'b';
      inputs.delete('b');
      access.onstatechange();
      const third = names();
      const chosen = document.querySelector('#midi-inputs').value;
      document.querySelector('#sysex').click();
      document.querySelector('#midi-connect').click();
      await new Promise((r) => setTimeout(r, 100));
      return { asked, first, second, third, chosen, disabled: document.querySelector('#midi-inputs').disabled };
    });
    assert.deepEqual(seen.asked, [{ sysex: false }, { sysex: true }]);
    assert.deepEqual(seen.first, ['All ports', 'Keyboard A']);
    assert.deepEqual(seen.second, ['All ports', 'Keyboard A', 'Cable B']);
    assert.deepEqual(seen.third, ['All ports', 'Keyboard A']);
    assert.equal(seen.chosen, 'all'); // the chosen port went away
    assert.equal(seen.disabled, false);
  });

  await check('ROMs are kept only when asked, and forgotten with one button', async () => {
    const folder = path.join(native, 'demo/roms');
    const reload = async () => {
      await page.reload({ waitUntil: 'load' });
      await ready();
    };
    const storedShown = () => page.$eval('#stored-set', (e) => !e.hidden);
    // Not ticked: nothing kept.
    await (await page.$('#rom-folder-input')).uploadFile(folder);
    await page.waitForFunction(() => document.querySelector('#model-name').textContent !== 'no ROMs loaded');
    await reload();
    assert.equal(await storedShown(), false);
    // Ticked: kept, and the next visit loads them.
    await page.click('#keep-roms');
    await (await page.$('#rom-folder-input')).uploadFile(folder);
    await page.waitForFunction(() => !document.querySelector('#stored-set').hidden);
    await reload();
    assert.equal(await storedShown(), true);
    await page.click('#stored-set');
    await page.waitForFunction(() => document.querySelector('#model-name').textContent !== 'no ROMs loaded');
    assert.equal(await modelName(), 'SC-55mk1');
    await page.click('#forget-roms');
    await page.waitForFunction(() => document.querySelector('#stored-set').hidden);
    await reload();
    assert.equal(await storedShown(), false);
  });

  await check('dropping ROM files and a MIDI file on the page loads them', async () => {
    await page.reload({ waitUntil: 'load' });
    await ready();
    const seen = await page.evaluate(async () => {
      const drop = async (files) => {
        const data = new DataTransfer();
        for (const f of files) data.items.add(f);
        document.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
      };
      const list = (await (await fetch('demo/files.txt')).text()).split('\n').filter(Boolean);
      const files = [];
      for (const n of list) files.push(new File([await (await fetch(`demo/${n}`)).arrayBuffer()], n));
      await drop(files);
      const until = async (f) => {
        for (let i = 0; i < 200 && !f(); i++) await new Promise((r) => setTimeout(r, 50));
      };
      await until(() => document.querySelector('#model-name').textContent !== 'no ROMs loaded');
      const model = document.querySelector('#model-name').textContent;
      await drop([new File([await (await fetch('demo/demo.mid')).arrayBuffer()], 'dropped.mid')]);
      await until(() => window.orvale.song && window.orvale.song.name === 'dropped.mid');
      return { model, song: window.orvale.song && window.orvale.song.name, play: document.querySelector('#play').disabled };
    });
    assert.deepEqual(seen, { model: 'SC-55mk1', song: 'dropped.mid', play: false });
  });

  await check('the keyboard alone reaches and works every control', async () => {
    await page.reload({ waitUntil: 'load' });
    await ready();
    const focused = () => page.evaluate(() => document.activeElement && document.activeElement.id);
    let id = null;
    for (let i = 0; i < 20 && id !== 'demo-set'; i++) {
      await page.keyboard.press('Tab');
      id = await focused();
    }
    assert.equal(id, 'demo-set');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.querySelector('#export-wav').disabled, { timeout: 30000 });
    const reached = new Set();
    for (let i = 0; i < 80; i++) {
      await page.keyboard.press('Tab');
      const f = await focused();
      if (f) reached.add(f);
    }
    for (const want of ['rom-folder', 'midi-file', 'play', 'loop', 'export-wav', 'midi-connect', 'sysex', 'forget-roms']) {
      assert.ok(reached.has(want), `#${want} not reached by Tab`);
    }
  });

  await check('no request carries ROM bytes', async () => {
    assert.deepEqual(foreign, []);
    const bad = requests.filter((r) => r.method !== 'GET' || r.body.length > 0);
    assert.deepEqual(bad.map((r) => `${r.method} ${r.path}`), []);
    const known = new Set(['/', '/index.html', '/style.css', '/main.js', '/store.js', '/orvale.wasm', '/engine/wasm.js', '/engine/unit-worklet.js', '/engine/export-worker.js', '/favicon.ico']);
    const stray = requests.map((r) => r.path).filter((p) => !known.has(p) && !p.startsWith('/demo/'));
    assert.deepEqual(stray, []);
  });

  await check('still no console errors', async () => {
    assert.deepEqual(consoleErrors, []);
  });
} finally {
  await browser.close();
  close();
  cleanup();
  fs.rmSync(downloads, { recursive: true, force: true });
}

const failed = results.filter(([, ok]) => !ok).length;
console.log(`${results.length - failed} of ${results.length} page checks passed`);
process.exit(failed ? 1 : 0);
