// The page: ROMs in, a unit in an AudioWorklet, MIDI from a file, Web MIDI or
// the on-screen keys, the panel drawn from the unit's LCD picture, and the
// offline export in a Worker.
import { Engine, detectModel } from './engine/wasm.js';
import * as store from './store.js';

const $ = (id) => document.getElementById(id);

// The player's computer keys for the panel's buttons: KeyboardEvent.code to
// the key-matrix bit it holds (8 * column + row).
const SC55_KEYS = {
  KeyQ: 0, KeyW: 6, KeyE: 5, KeyR: 22, KeyT: 14, KeyY: 3, KeyU: 4, KeyI: 16, KeyO: 17, KeyP: 20,
  BracketLeft: 21, KeyA: 8, KeyS: 9, KeyD: 12, KeyF: 13, KeyG: 18, KeyH: 19, KeyJ: 10, KeyK: 11,
  ArrowLeft: 22, ArrowRight: 14,
};
const JV880_KEYS = {
  KeyP: 9, ArrowLeft: 0, ArrowRight: 1, Tab: 4, KeyQ: 2, KeyA: 10, KeyW: 11, KeyE: 12, KeyR: 13,
  KeyT: 8, KeyS: 3, KeyD: 5, KeyF: 6, KeyG: 7,
};
const JV880_CAUSE_KEYS = { Comma: 'Cause 3', Period: 'Cause 4' };
const JV880 = 4;

// The on-screen keyboard: C4 to E5, white keys on Z to /, black ones on the
// digits above them.
const NOTE_KEYS = [
  ['KeyZ', 60], ['Digit2', 61], ['KeyX', 62], ['Digit3', 63], ['KeyC', 64], ['KeyV', 65], ['Digit5', 66],
  ['KeyB', 67], ['Digit6', 68], ['KeyN', 69], ['Digit7', 70], ['KeyM', 71], ['Comma', 72], ['Digit9', 73],
  ['Period', 74], ['Digit0', 75], ['Slash', 76],
];
const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

const app = {
  module: null,
  names: null, // an engine instance for names, detection and MIDI files
  model: -1,
  files: null, // Uint8Array per slot of the loaded set
  rate: 0,
  ctx: null,
  node: null,
  background: null,
  song: null, // { name, bytes, events }
  playing: false,
  buttons: new Map(), // computer key code -> button index
  causeButtons: new Map(),
  heldKeys: new Set(),
  lastExport: null,
  lcdFrames: 0,
};
window.orvale = app;

function message(text) {
  $('rom-message').textContent = text;
}

async function fetchBytes(url) {
  const r = await fetch(url);
  if (!r.ok) throw new Error(`cannot load ${url}: ${r.status}`);
  return new Uint8Array(await r.arrayBuffer());
}

// Loads a set from a map of file name to bytes (or to a function giving them).
async function loadSet(named, { keep = false } = {}) {
  const model = detectModel(app.names, [...named.keys()]);
  const files = [];
  for (let slot = 0; slot < 6; slot++) {
    const name = app.names.fileName(model, slot);
    const entry = name ? named.get(name) : undefined;
    files.push(entry ? await entry() : null);
  }
  // A unit of its own module instance, whose memory then goes to the worklet.
  const engine = new Engine(app.module);
  let roms;
  let unit;
  try {
    roms = engine.loadRoms(model, files);
    unit = engine.createUnit(roms);
  } catch (err) {
    message(err.message);
    return false;
  }
  engine.x.orvale_roms_free(roms); // the unit keeps its own reference
  const rate = engine.x.orvale_unit_sample_rate(unit);
  const width = engine.x.orvale_unit_lcd_width(unit);
  const height = engine.x.orvale_unit_lcd_height(unit);
  let background = 0;
  if (app.background && app.background.length >= width * height * 4) {
    background = engine.copyIn(app.background.subarray(0, width * height * 4));
  }
  // The picture's buffers are made here, not on the audio thread.
  if (width) {
    const p = engine.alloc(width * height * 4);
    engine.x.orvale_unit_lcd_picture(unit, p, background);
    engine.x.free(p);
  }
  const name = engine.cstring(engine.x.orvale_unit_name(unit));
  await startAudio({ memory: engine.snapshot(), unit, background, rate, width, height });
  app.model = model;
  app.files = files;
  message('');
  $('model-name').textContent = name;
  buildPanelButtons(model);
  updateControls();
  if (keep && $('keep-roms').checked) {
    const kept = {};
    for (let slot = 0; slot < 6; slot++) {
      const n = app.names.fileName(model, slot);
      if (n && files[slot]) kept[n] = files[slot];
    }
    await store.save(kept).catch(() => {});
    $('stored-set').hidden = false;
  }
  return true;
}

async function startAudio({ memory, unit, background, rate, width, height }) {
  if (app.node) {
    app.node.disconnect();
    app.node.port.postMessage({ type: 'close' });
    app.node = null;
  }
  if (!app.ctx || app.ctx.sampleRate !== rate) {
    if (app.ctx) await app.ctx.close();
    try {
      app.ctx = new AudioContext({ sampleRate: rate, latencyHint: 'interactive' });
    } catch {
      // A browser that refuses the unit's rate: the context runs at the
      // device's, and the unit's frames are taken as they come, a little fast
      // or slow (the pitch moves by the ratio of the two rates).
      app.ctx = new AudioContext();
    }
    await app.ctx.audioWorklet.addModule('engine/unit-worklet.js');
  }
  app.rate = rate;
  const options = (code) => ({
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    processorOptions: { ...code, memory, unit, background, lcdHz: 1000 / 15 },
  });
  let node;
  try {
    node = new AudioWorkletNode(app.ctx, 'orvale-unit', options({ module: app.module }));
  } catch {
    // A browser that cannot hand a compiled module to the worklet: the bytes, compiled there.
    node = new AudioWorkletNode(app.ctx, 'orvale-unit', options({ wasm: app.wasmBytes }));
  }
  node.port.onmessage = (e) => onWorkletMessage(e.data, width, height);
  node.connect(app.ctx.destination);
  app.node = node;
  for (let i = 0; i < 2 && width; i++) node.port.postMessage({ type: 'lcd-buffer', buffer: new ArrayBuffer(width * height * 4) });
  app.ctx.resume().catch(() => {});
}

function onWorkletMessage(m, width, height) {
  if (m.type === 'lcd') {
    const canvas = $('lcd');
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    const image = new ImageData(new Uint8ClampedArray(m.buffer), width, height);
    canvas.getContext('2d').putImageData(image, 0, 0);
    app.lcdFrames++;
    if (app.onLcd) app.onLcd(m.frame, canvas);
    app.node.port.postMessage({ type: 'lcd-buffer', buffer: m.buffer }, [m.buffer]);
  } else if (m.type === 'position') {
    const end = Math.max(1, m.end);
    const frame = Math.min(m.frame, end);
    $('position').value = frame / end;
    $('time').textContent = `${clock(frame / app.rate)} / ${clock(end / app.rate)}`;
  } else if (m.type === 'ended') {
    app.playing = false;
    $('position').value = 1;
    updateControls();
  }
}

function clock(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

function updateControls() {
  const ready = !!app.node;
  $('play').disabled = !(ready && app.song);
  $('stop').disabled = !(ready && app.playing);
  $('export-wav').disabled = !(ready && app.song);
}

// --- ROMs -------------------------------------------------------------------

function fromFiles(fileList) {
  const named = new Map();
  for (const f of fileList) named.set(f.name, async () => new Uint8Array(await f.arrayBuffer()));
  return named;
}

async function openFolder() {
  if (window.showDirectoryPicker) {
    let dir;
    try {
      dir = await window.showDirectoryPicker({ id: 'orvale-roms', mode: 'read' });
    } catch {
      return; // the user closed the picker
    }
    const files = [];
    for await (const entry of dir.values()) if (entry.kind === 'file') files.push(await entry.getFile());
    await loadSet(fromFiles(files), { keep: true });
  } else {
    $('rom-folder-input').click();
  }
}

async function useDemoSet() {
  const list = (await (await fetch('demo/files.txt')).text()).split('\n').filter(Boolean);
  const named = new Map(list.map((n) => [n, () => fetchBytes(`demo/${n}`)]));
  await loadSet(named);
  if (!app.song) await setSong('demo.mid', await fetchBytes('demo/demo.mid'));
}

// --- Songs ------------------------------------------------------------------

async function setSong(name, bytes) {
  let song;
  try {
    song = app.names.parseSong(bytes);
  } catch (err) {
    message(`${name}: ${err.message}`);
    return;
  }
  app.names.x.orvale_song_free(song);
  app.song = { name, bytes };
  $('song-name').textContent = name;
  if (app.playing) stop();
  $('time').textContent = '0:00 / 0:00';
  $('position').value = 0;
  updateControls();
}

function play() {
  if (!app.node || !app.song) return;
  app.ctx.resume();
  const s = app.names.parseSong(app.song.bytes);
  const events = app.names.songEvents(s, app.rate);
  app.names.x.orvale_song_free(s);
  app.node.port.postMessage({ type: 'play', song: events, loop: $('loop').checked });
  app.playing = true;
  updateControls();
}

function stop() {
  if (app.node) app.node.port.postMessage({ type: 'stop' });
  app.playing = false;
  updateControls();
}

function exportWav() {
  if (!app.song || !app.files) return;
  const worker = new Worker('engine/export-worker.js', { type: 'module' });
  $('export-wav').disabled = true;
  $('export-progress').value = 0;
  $('export-message').textContent = 'Rendering…';
  worker.onmessage = (e) => {
    const m = e.data;
    if (m.type === 'progress') {
      $('export-progress').value = m.done / m.total;
    } else if (m.type === 'done') {
      worker.terminate();
      $('export-progress').value = 1;
      const audio = m.frames / m.rate;
      app.lastExport = { frames: m.frames, rate: m.rate, seconds: m.seconds, speed: audio / m.seconds };
      $('export-message').textContent = `${audio.toFixed(1)} s rendered in ${m.seconds.toFixed(1)} s (${(audio / m.seconds).toFixed(1)}× real time)`;
      const url = URL.createObjectURL(new Blob([m.wav], { type: 'audio/wav' }));
      const a = document.createElement('a');
      a.href = url;
      a.download = app.song.name.replace(/\.(mid|midi|rmi)$/i, '') + '.wav';
      document.body.append(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
      updateControls();
    } else {
      worker.terminate();
      $('export-message').textContent = m.message;
      updateControls();
    }
  };
  worker.postMessage({ module: app.module, model: app.model, files: app.files, song: app.song.bytes });
}

// --- Panel buttons and keys ------------------------------------------------------

function buttonFor(model, name) {
  return app.names.x.orvale_button_find(model, app.names.copyInString(name));
}

function buildPanelButtons(model) {
  const box = $('panel-buttons');
  box.replaceChildren();
  app.buttons.clear();
  app.causeButtons.clear();
  const keys = model === JV880 ? JV880_KEYS : SC55_KEYS;
  const keyOf = new Map();
  for (const [code, bit] of Object.entries(keys)) {
    const button = buttonFor(model, `Key ${bit >> 3}.${bit & 7}`);
    if (button < 0) continue;
    app.buttons.set(code, button);
    if (!keyOf.has(button)) keyOf.set(button, code.replace(/^Key/, '').replace('BracketLeft', '['));
  }
  if (model === JV880) {
    for (const [code, name] of Object.entries(JV880_CAUSE_KEYS)) {
      const button = buttonFor(model, name);
      if (button >= 0) {
        app.causeButtons.set(code, button);
        keyOf.set(button, code === 'Comma' ? ',' : '.');
      }
    }
  }
  const count = app.names.x.orvale_button_count(model);
  for (let b = 0; b < count; b++) {
    const name = app.names.cstring(app.names.x.orvale_button_name(model, b));
    const key = keyOf.get(b);
    const el = document.createElement('button');
    el.type = 'button';
    el.textContent = key || name.replace('Key ', '');
    el.setAttribute('aria-label', `Panel button ${name}${key ? ` (key ${key})` : ''}`);
    const press = (e) => {
      e.preventDefault();
      app.node?.port.postMessage({ type: 'button', button: b, action: 1 });
    };
    const release = () => app.node?.port.postMessage({ type: 'button', button: b, action: 0 });
    el.addEventListener('pointerdown', press);
    el.addEventListener('pointerup', release);
    el.addEventListener('pointerleave', release);
    el.addEventListener('keydown', (e) => {
      if ((e.key === 'Enter' || e.key === ' ') && !e.repeat) press(e);
    });
    el.addEventListener('keyup', (e) => {
      if (e.key === 'Enter' || e.key === ' ') release();
    });
    box.append(el);
  }
}

function noteMessage(on, note) {
  return new Uint8Array(on ? [0x90, note, 100] : [0x80, note, 0]);
}

function sendMidi(bytes) {
  app.node?.port.postMessage({ type: 'midi', bytes });
}

function buildKeyboard() {
  const box = $('keyboard');
  for (const [code, note] of NOTE_KEYS) {
    const el = document.createElement('button');
    el.type = 'button';
    const name = NOTE_NAMES[note % 12] + (Math.floor(note / 12) - 1);
    el.className = name.includes('#') ? 'black' : 'white';
    el.textContent = name;
    el.dataset.note = note;
    el.setAttribute('aria-label', `Note ${name} (key ${code.replace(/^Key|^Digit/, '')})`);
    const on = (e) => {
      e.preventDefault();
      app.ctx?.resume();
      el.classList.add('down');
      sendMidi(noteMessage(true, note));
    };
    const off = () => {
      if (!el.classList.contains('down')) return;
      el.classList.remove('down');
      sendMidi(noteMessage(false, note));
    };
    el.addEventListener('pointerdown', on);
    el.addEventListener('pointerup', off);
    el.addEventListener('pointerleave', off);
    el.addEventListener('keydown', (e) => {
      if ((e.key === 'Enter' || e.key === ' ') && !e.repeat) on(e);
    });
    el.addEventListener('keyup', (e) => {
      if (e.key === 'Enter' || e.key === ' ') off();
    });
    box.append(el);
  }
}

function typing(e) {
  const t = e.target;
  return t instanceof HTMLInputElement || t instanceof HTMLSelectElement || t instanceof HTMLTextAreaElement;
}

function onKey(e, down) {
  if (typing(e) || e.ctrlKey || e.metaKey || e.altKey || !app.node) return;
  const note = NOTE_KEYS.find(([code]) => code === e.code);
  const button = app.buttons.get(e.code);
  const cause = app.causeButtons.get(e.code);
  if (note && button === undefined && cause === undefined) {
    if (e.repeat) return;
    const el = $('keyboard').querySelector(`[data-note="${note[1]}"]`);
    el?.classList.toggle('down', down);
    sendMidi(noteMessage(down, note[1]));
    e.preventDefault();
  } else if (cause !== undefined) {
    if (down) app.node.port.postMessage({ type: 'button', button: cause, action: e.repeat ? 2 : 1 });
    e.preventDefault();
  } else if (button !== undefined) {
    // Tab and the arrows keep moving the focus where the model does not use them.
    if (e.repeat) {
      e.preventDefault();
      return;
    }
    if (e.code === 'Tab') return;
    app.node.port.postMessage({ type: 'button', button, action: down ? 1 : 0 });
    e.preventDefault();
  }
}

// --- Web MIDI ----------------------------------------------------------------

async function connectMidi() {
  if (!navigator.requestMIDIAccess) {
    message('This browser has no Web MIDI.');
    return;
  }
  let access;
  try {
    access = await navigator.requestMIDIAccess({ sysex: $('sysex').checked });
  } catch (err) {
    message(`MIDI input refused: ${err.message || err}`);
    return;
  }
  const select = $('midi-inputs');
  const refresh = () => {
    const chosen = select.value;
    select.replaceChildren(new Option('All ports', 'all'));
    for (const input of access.inputs.values()) select.append(new Option(input.name, input.id));
    select.value = [...select.options].some((o) => o.value === chosen) ? chosen : 'all';
    for (const input of access.inputs.values()) {
      input.onmidimessage = (e) => {
        if (select.value !== 'all' && select.value !== input.id) return;
        sendMidi(new Uint8Array(e.data));
      };
    }
  };
  access.onstatechange = refresh;
  refresh();
  select.disabled = false;
  $('midi-connect').textContent = $('sysex').checked ? 'MIDI connected (with SysEx)' : 'MIDI connected';
}

// --- Dropping -------------------------------------------------------------------

async function filesOfEntry(entry, out) {
  if (entry.isFile) {
    out.push(await new Promise((ok, fail) => entry.file(ok, fail)));
  } else if (entry.isDirectory) {
    const reader = entry.createReader();
    for (;;) {
      const batch = await new Promise((ok, fail) => reader.readEntries(ok, fail));
      if (!batch.length) break;
      for (const e of batch) if (e.isFile) out.push(await new Promise((ok, fail) => e.file(ok, fail)));
    }
  }
}

async function onDrop(e) {
  e.preventDefault();
  document.body.classList.remove('dragging');
  const files = [];
  const items = [...(e.dataTransfer.items || [])];
  const entries = items.map((i) => i.webkitGetAsEntry && i.webkitGetAsEntry()).filter(Boolean);
  if (entries.length) for (const entry of entries) await filesOfEntry(entry, files);
  else files.push(...e.dataTransfer.files);
  const midi = files.find((f) => /\.(mid|midi|rmi)$/i.test(f.name));
  if (midi && files.length === 1) {
    await setSong(midi.name, new Uint8Array(await midi.arrayBuffer()));
  } else if (files.length) {
    await loadSet(fromFiles(files), { keep: true });
  }
}

// --- Start ------------------------------------------------------------------------

async function start() {
  app.wasmBytes = await (await fetch('orvale.wasm')).arrayBuffer();
  app.module = await WebAssembly.compile(app.wasmBytes);
  app.names = new Engine(app.module);
  app.names.copyInString = function (s) {
    if (!this.stringBuf) this.stringBuf = this.alloc(256);
    const bytes = new TextEncoder().encode(s);
    this.refresh();
    this.u8.set(bytes.subarray(0, 255), this.stringBuf);
    this.u8[this.stringBuf + Math.min(bytes.length, 255)] = 0;
    return this.stringBuf;
  };
  app.background = await fetchBytes('demo/back.data').catch(() => null);
  buildKeyboard();
  $('rom-folder').addEventListener('click', openFolder);
  $('rom-folder-input').addEventListener('change', (e) => loadSet(fromFiles(e.target.files), { keep: true }));
  $('demo-set').addEventListener('click', useDemoSet);
  $('midi-file').addEventListener('change', async (e) => {
    const f = e.target.files[0];
    if (f) await setSong(f.name, new Uint8Array(await f.arrayBuffer()));
  });
  $('play').addEventListener('click', play);
  $('stop').addEventListener('click', stop);
  $('loop').addEventListener('change', () => app.node?.port.postMessage({ type: 'loop', loop: $('loop').checked }));
  $('export-wav').addEventListener('click', exportWav);
  $('midi-connect').addEventListener('click', connectMidi);
  $('forget-roms').addEventListener('click', async () => {
    await store.forget().catch(() => {});
    $('stored-set').hidden = true;
    message('The stored ROMs are forgotten.');
  });
  $('stored-set').addEventListener('click', async () => {
    const kept = await store.load().catch(() => null);
    if (kept) await loadSet(new Map(Object.entries(kept).map(([n, b]) => [n, async () => new Uint8Array(b)])));
  });
  if (await store.has().catch(() => false)) $('stored-set').hidden = false;
  window.addEventListener('keydown', (e) => onKey(e, true));
  window.addEventListener('keyup', (e) => onKey(e, false));
  window.addEventListener('blur', () => app.node?.port.postMessage({ type: 'release-buttons' }));
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', onDrop);
  document.body.dataset.ready = 'true';
}

start().catch((err) => message(String(err.message || err)));
