// The library as a WebAssembly module, run without emscripten's JavaScript
// loader: the module imports a few WASI calls, answered here, and the glue's
// frame callback. Runs on the page, in a Worker and in the AudioWorklet (which
// has no TextDecoder and no fetch), so it uses neither.

// Bytes of a NUL-terminated string at `ptr`, as text (ASCII and UTF-8).
function readCString(u8, ptr) {
  let end = ptr;
  while (u8[end] !== 0) end++;
  let s = '';
  for (let i = ptr; i < end; i++) s += String.fromCharCode(u8[i]);
  try {
    return decodeURIComponent(escape(s));
  } catch {
    return s;
  }
}

export class Engine {
  // `onFrames(int16View, done, total)`: an offline render's frames (return
  // false to stop). `snapshot`: the memory of another instance of the same
  // module, whose objects this one then takes over (the worklet's unit).
  constructor(module, { onFrames = null, snapshot = null, onText = null } = {}) {
    const self = this;
    const wasi = {
      proc_exit(code) {
        throw new Error(`engine exited with ${code}`);
      },
      fd_close: () => 0,
      fd_seek: () => 70, // ESPIPE: the library writes to no file here
      fd_write(fd, iov, iovcnt, nwritten) {
        const v = new DataView(self.memory.buffer);
        let total = 0;
        let text = '';
        for (let i = 0; i < iovcnt; i++) {
          const p = v.getUint32(iov + 8 * i, true);
          const n = v.getUint32(iov + 8 * i + 4, true);
          for (let k = 0; k < n; k++) text += String.fromCharCode(self.u8[p + k]);
          total += n;
        }
        if (onText && text) onText(fd, text);
        v.setUint32(nwritten, total, true);
        return 0;
      },
    };
    const env = {
      emscripten_notify_memory_growth() {
        self.refresh();
      },
      web_frames(ptr, count, done, total) {
        if (!onFrames) return 0;
        return onFrames(new Int16Array(self.memory.buffer, ptr, count * 2), done, total) === false ? 0 : 1;
      },
    };
    this.instance = new WebAssembly.Instance(module, { env, wasi_snapshot_preview1: wasi });
    this.x = this.instance.exports;
    this.memory = this.x.memory;
    if (snapshot) {
      const pages = Math.ceil(snapshot.byteLength / 65536) - this.memory.buffer.byteLength / 65536;
      if (pages > 0) this.memory.grow(pages);
      new Uint8Array(this.memory.buffer).set(new Uint8Array(snapshot));
    } else {
      this.x._initialize();
    }
    this.refresh();
  }

  refresh() {
    this.u8 = new Uint8Array(this.memory.buffer);
  }

  // A copy of the whole memory, for another instance to take over.
  snapshot() {
    return this.memory.buffer.slice(0);
  }

  cstring(ptr) {
    this.refresh();
    return ptr ? readCString(this.u8, ptr) : '';
  }

  alloc(size) {
    const p = this.x.malloc(Math.max(1, size));
    if (!p) throw new Error('out of memory');
    this.refresh();
    return p;
  }

  copyIn(bytes) {
    const p = this.alloc(bytes.length);
    this.u8.set(bytes, p);
    return p;
  }

  lastError() {
    return this.cstring(this.x.web_error_message());
  }

  modelName(model) {
    return this.cstring(this.x.orvale_model_name(model));
  }

  fileName(model, slot) {
    const p = this.x.orvale_model_file_name(model, slot);
    return p ? this.cstring(p) : null;
  }

  // A ROM set from `files` (Uint8Array per slot, or null for none); throws
  // the loader's message on failure.
  loadRoms(model, files) {
    const ptrs = [];
    const table = this.alloc(4 * 6);
    const sizes = this.alloc(4 * 6);
    for (let slot = 0; slot < 6; slot++) {
      const f = files[slot];
      ptrs.push(f && f.length ? this.copyIn(f) : 0);
    }
    const v = new DataView(this.memory.buffer);
    for (let slot = 0; slot < 6; slot++) {
      v.setUint32(table + 4 * slot, ptrs[slot], true);
      v.setUint32(sizes + 4 * slot, files[slot] ? files[slot].length : 0, true);
    }
    const roms = this.x.web_roms_load(model, table, sizes, 6);
    for (const p of ptrs) if (p) this.x.free(p);
    this.x.free(table);
    this.x.free(sizes);
    if (!roms) throw new Error(this.lastError());
    return roms;
  }

  createUnit(roms) {
    const unit = this.x.web_unit_create(roms);
    if (!unit) throw new Error(this.lastError());
    return unit;
  }

  parseSong(bytes) {
    const p = this.copyIn(bytes);
    const song = this.x.web_song_parse(p, bytes.length);
    this.x.free(p);
    if (!song) throw new Error(this.lastError());
    return song;
  }

  // The song's events as due frames (from song time zero) and bytes.
  songEvents(song, rate) {
    const n = this.x.orvale_song_event_count(song);
    const frames = new Float64Array(n);
    const starts = new Uint32Array(n + 1);
    const chunks = [];
    let total = 0;
    const dataPtr = this.alloc(4); // where the call stores the bytes' address
    for (let i = 0; i < n; i++) {
      frames[i] = this.x.web_song_event_frame(song, i, rate);
      const len = this.x.orvale_song_event_bytes(song, i, dataPtr);
      this.refresh();
      const data = new DataView(this.memory.buffer).getUint32(dataPtr, true);
      chunks.push(this.u8.slice(data, data + len));
      starts[i] = total;
      total += len;
    }
    this.x.free(dataPtr);
    starts[n] = total;
    const bytes = new Uint8Array(total);
    chunks.forEach((c, i) => bytes.set(c, starts[i]));
    return { frames, starts, bytes, end: this.x.web_song_end_frame(song, rate) };
  }
}

// The model a folder holds, as the player finds it: the first model, in the
// library's order, whose files in slots 0 to 4 are all there; the SC-55mk2
// when none is.
export function detectModel(engine, names) {
  const have = new Set(names);
  for (let model = 0; model < 9; model++) {
    let all = true;
    for (let slot = 0; slot < 5; slot++) {
      const name = engine.fileName(model, slot);
      if (name && !have.has(name)) all = false;
    }
    if (all) return model;
  }
  return 0;
}

// A 16-bit stereo WAV file of interleaved frames.
export function wavFile(samples, rate) {
  const data = samples.length * 2;
  const buf = new ArrayBuffer(44 + data);
  const v = new DataView(buf);
  const tag = (o, s) => [...s].forEach((c, i) => v.setUint8(o + i, c.charCodeAt(0)));
  tag(0, 'RIFF');
  v.setUint32(4, 36 + data, true);
  tag(8, 'WAVE');
  tag(12, 'fmt ');
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, 2, true);
  v.setUint32(24, rate, true);
  v.setUint32(28, rate * 4, true);
  v.setUint16(32, 4, true);
  v.setUint16(34, 16, true);
  tag(36, 'data');
  v.setUint32(40, data, true);
  new Int16Array(buf, 44).set(samples);
  return buf;
}
