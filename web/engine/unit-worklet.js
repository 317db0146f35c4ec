// The unit on the audio thread. The page loads the ROMs and creates the unit
// in its own instance of the module, then hands over a copy of that memory
// with the unit's address; this processor takes the copy in its constructor,
// before the first block, and from then on only renders, posts MIDI bytes at
// their frames and presses buttons. Nothing here waits: messages are queued
// and taken at the start of the next block.
import { Engine } from './wasm.js';

const BLOCK = 128;
const MIDI_STAGING = 4096;

class UnitProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions;
    // The compiled module where the browser passes one to the worklet, else its bytes.
    const module = o.module || new WebAssembly.Module(o.wasm);
    this.engine = new Engine(module, { snapshot: o.memory });
    this.x = this.engine.x;
    this.unit = o.unit;
    this.background = o.background;
    this.rate = this.x.orvale_unit_sample_rate(this.unit);
    this.out = this.x.malloc(BLOCK * 2 * 4);
    this.midi = this.x.malloc(MIDI_STAGING);
    this.lcdWidth = this.x.orvale_unit_lcd_width(this.unit);
    this.lcdHeight = this.x.orvale_unit_lcd_height(this.unit);
    this.lcdSize = this.lcdWidth * this.lcdHeight * 4;
    this.lcdPtr = this.lcdSize ? this.x.malloc(this.lcdSize) : 0;
    this.lcdBuffers = []; // pictures the page has given back, to fill again
    this.lcdEvery = Math.max(1, Math.round(this.rate / BLOCK / (o.lcdHz || 30)));
    this.blocks = 0;
    this.frames = 0; // frames rendered here
    this.song = null; // { frames, starts, bytes, end, next, start, loop }
    this.inbox = [];
    this.port.onmessage = (e) => this.inbox.push(e.data);
    // All sound off and reset all controllers on every channel, for Stop.
    this.silence = new Uint8Array(16 * 6);
    for (let ch = 0; ch < 16; ch++) this.silence.set([0xb0 | ch, 120, 0, 0xb0 | ch, 121, 0], 6 * ch);
    this.view = new Float32Array(0);
    this.running = 0; // the song's last channel status on the cable, 0 for none
    this.engine.refresh();
  }

  postBytes(bytes, offset) {
    const n = Math.min(bytes.length, MIDI_STAGING);
    this.engine.refresh();
    this.engine.u8.set(bytes.subarray(0, n), this.midi);
    if (offset === undefined) this.x.orvale_unit_post_midi(this.unit, this.midi, n);
    else this.x.orvale_unit_post_midi_at(this.unit, offset, this.midi, n);
  }

  handle(m) {
    switch (m.type) {
      case 'close':
        // Another unit takes over: this one stops rendering for good.
        this.closed = true;
        break;
      case 'midi':
        this.running = 0;
        this.postBytes(m.bytes);
        break;
      case 'button':
        this.x.orvale_unit_button(this.unit, m.button, m.action);
        break;
      case 'release-buttons':
        this.x.orvale_unit_release_buttons(this.unit);
        break;
      case 'lcd-buffer':
        this.lcdBuffers.push(m.buffer);
        break;
      case 'play':
        // A short lead so that the first events land inside a block.
        this.song = { ...m.song, next: 0, start: this.frames + BLOCK, loop: m.loop };
        this.running = 0;
        break;
      case 'loop':
        if (this.song) this.song.loop = m.loop;
        break;
      case 'stop':
        this.song = null;
        this.running = 0;
        this.postBytes(this.silence);
        break;
    }
  }

  // Hands the block's due song events to the unit at their frames.
  feedSong(blockStart) {
    const s = this.song;
    const blockEnd = blockStart + BLOCK;
    while (s) {
      while (s.next < s.frames.length && s.start + s.frames[s.next] < blockEnd) {
        const at = Math.max(0, s.start + s.frames[s.next] - blockStart);
        // Running status, as a sequencer sends it (and the renderer): a channel
        // message whose status repeats goes without it, unless other bytes
        // (the MIDI input, the keys) came in between.
        let from = s.starts[s.next];
        const status = s.bytes[from];
        if (status >= 0x80 && status < 0xf0 && status === this.running) from++;
        else this.running = status >= 0x80 && status < 0xf0 ? status : 0;
        this.postBytes(s.bytes.subarray(from, s.starts[s.next + 1]), at);
        s.next++;
      }
      if (s.next < s.frames.length || s.start + s.end >= blockEnd) return;
      if (!s.loop) {
        this.song = null;
        this.port.postMessage({ type: 'ended' });
        return;
      }
      s.start += Math.max(1, s.end);
      s.next = 0;
    }
  }

  process(inputs, outputs) {
    if (this.inbox.length) {
      for (let i = 0; i < this.inbox.length; i++) this.handle(this.inbox[i]);
      this.inbox.length = 0;
    }
    if (this.closed) return false;
    const out = outputs[0];
    this.feedSong(this.frames);
    this.x.orvale_unit_render_f32(this.unit, this.out, BLOCK);
    if (this.view.buffer !== this.engine.memory.buffer) {
      this.view = new Float32Array(this.engine.memory.buffer, this.out, BLOCK * 2);
    }
    const f = this.view;
    const left = out[0];
    const right = out[1] || out[0];
    for (let i = 0; i < BLOCK; i++) {
      left[i] = f[2 * i];
      right[i] = f[2 * i + 1];
    }
    this.frames += BLOCK;
    this.blocks++;
    if (this.song && this.blocks % 64 === 0) {
      this.port.postMessage({ type: 'position', frame: this.frames - this.song.start, end: this.song.end });
    }
    if (this.lcdSize && this.blocks % this.lcdEvery === 0 && this.lcdBuffers.length) {
      this.x.orvale_unit_lcd_picture(this.unit, this.lcdPtr, this.background);
      const buffer = this.lcdBuffers.pop();
      new Uint8Array(buffer).set(new Uint8Array(this.engine.memory.buffer, this.lcdPtr, this.lcdSize));
      this.port.postMessage({ type: 'lcd', buffer, frame: this.frames }, [buffer]);
    }
    return true;
  }
}

registerProcessor('orvale-unit', UnitProcessor);
