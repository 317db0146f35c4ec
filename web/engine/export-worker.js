// "Export WAV": the loaded song rendered offline, flat out, by a unit of its
// own, into a 16-bit WAV file at the unit's rate.
import { Engine, wavFile } from './wasm.js';

self.onmessage = (e) => {
  const { module, model, files, song } = e.data;
  try {
    let samples = null;
    let written = 0;
    let lastReport = 0;
    const engine = new Engine(module, {
      onFrames(view, done, total) {
        if (!samples) samples = new Int16Array(total * 2);
        samples.set(view, written);
        written += view.length;
        if (done - lastReport >= total / 100) {
          lastReport = done;
          self.postMessage({ type: 'progress', done, total });
        }
        return true;
      },
    });
    const roms = engine.loadRoms(model, files);
    const unit = engine.createUnit(roms);
    const s = engine.parseSong(song);
    const rate = engine.x.orvale_unit_sample_rate(unit);
    const started = performance.now();
    engine.x.web_song_render(unit, s);
    const seconds = (performance.now() - started) / 1000;
    const frames = written / 2;
    const wav = wavFile(samples ? samples.subarray(0, written) : new Int16Array(0), rate);
    engine.x.orvale_song_free(s);
    engine.x.orvale_unit_destroy(unit);
    engine.x.orvale_roms_free(roms);
    self.postMessage({ type: 'done', wav, rate, frames, seconds }, [wav]);
  } catch (err) {
    self.postMessage({ type: 'error', message: String(err.message || err) });
  }
};
