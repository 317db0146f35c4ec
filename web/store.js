// The user's ROM files kept in this browser (IndexedDB), only when asked to.
const DB = 'orvale-sc55';
const STORE = 'roms';
const KEY = 'set';

function open() {
  return new Promise((ok, fail) => {
    const r = indexedDB.open(DB, 1);
    r.onupgradeneeded = () => r.result.createObjectStore(STORE);
    r.onsuccess = () => ok(r.result);
    r.onerror = () => fail(r.error);
  });
}

async function run(mode, f) {
  const db = await open();
  try {
    return await new Promise((ok, fail) => {
      const tx = db.transaction(STORE, mode);
      const r = f(tx.objectStore(STORE));
      tx.oncomplete = () => ok(r.result);
      tx.onerror = () => fail(tx.error);
    });
  } finally {
    db.close();
  }
}

// `files`: file name -> bytes.
export const save = (files) => run('readwrite', (s) => s.put(files, KEY));
export const load = () => run('readonly', (s) => s.get(KEY));
export const has = async () => (await run('readonly', (s) => s.count(KEY))) > 0;
export const forget = () => run('readwrite', (s) => s.delete(KEY));
