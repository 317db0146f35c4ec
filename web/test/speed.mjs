// The WebAssembly unit's speed in Chromium against the native renderer: the
// page's "Export WAV" of the demo song and of the stress song, each timed in
// the Worker (the render alone), against the best of three native renders of
// the same song. Prints the figures; checks nothing (wall clock swings on a
// shared machine).
//
// Usage: node web/test/speed.mjs   (after scripts/web.sh; BUILD=dir for the native build)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, serve } from './harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const site = path.join(root, 'build/web');
const native = path.resolve(root, process.env.BUILD || 'build');
const songs = ['demo.mid', 'stress.mid'].map((n) => path.join(native, 'demo', n));

const { origin, close } = await serve(site);
const { browser, cleanup } = await launch();
const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'orvale-web-speed-'));
try {
  const page = await browser.newPage();
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.goto(`${origin}/`);
  await page.waitForSelector('body[data-ready="true"]');
  await page.click('#demo-set');
  await page.waitForFunction(() => window.orvale.song && !document.querySelector('#export-wav').disabled);
  // The page's share of one core while it plays the demo song (looped): the
  // CPU time of the browser's page (renderer) process over ten seconds; the
  // unit's AudioWorklet runs there, beside the page's drawing.
  await page.click('#loop');
  await page.click('#play');
  await new Promise((r) => setTimeout(r, 2000));
  const browserCdp = await browser.target().createCDPSession();
  const cpu = async () => {
    const { processInfo } = await browserCdp.send('SystemInfo.getProcessInfo');
    return processInfo.filter((p) => p.type === 'renderer').reduce((a, p) => a + p.cpuTime, 0);
  };
  const before = await cpu();
  const t0 = Date.now();
  await new Promise((r) => setTimeout(r, 10000));
  const share = (await cpu()) - before;
  const wall = (Date.now() - t0) / 1000;
  console.log(`playing the demo song: the page's process ${((100 * share) / wall).toFixed(1)} % of one core`);
  await page.click('#stop');
  await page.click('#loop');

  for (const song of songs) {
    const input = await page.$('#midi-file');
    await input.uploadFile(song);
    await page.waitForFunction((n) => window.orvale.song.name === n, {}, path.basename(song));
    const runs = [];
    for (let i = 0; i < 3; i++) {
      await page.evaluate(() => (window.orvale.lastExport = null));
      await page.click('#export-wav');
      await page.waitForFunction(() => window.orvale.lastExport, { timeout: 600000 });
      runs.push(await page.evaluate(() => window.orvale.lastExport));
    }
    const web = Math.min(...runs.map((r) => r.seconds));
    let best = Infinity;
    const out = path.join(downloads, 'native.wav');
    for (let i = 0; i < 3; i++) {
      const t = process.hrtime.bigint();
      execFileSync(path.join(native, 'orvale-sc55-render'), ['-q', '-d', path.join(native, 'demo/roms'), '-o', out, song]);
      best = Math.min(best, Number(process.hrtime.bigint() - t) / 1e9);
    }
    const audio = runs[0].frames / runs[0].rate;
    console.log(
      `${path.basename(song)}: ${audio.toFixed(2)} s of audio; page export ${web.toFixed(3)} s (${(audio / web).toFixed(1)}x real time), ` +
        `native renderer ${best.toFixed(3)} s (${(audio / best).toFixed(1)}x); WebAssembly/native ${(web / best).toFixed(2)}`,
    );
  }
} finally {
  await browser.close();
  close();
  cleanup();
  fs.rmSync(downloads, { recursive: true, force: true });
}
