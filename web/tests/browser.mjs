// browser.mjs: what the page tests share: a static server on 127.0.0.1 and
// Debian's chromium, headless, driven by puppeteer.
import { createServer } from 'node:http';
import { readFile, mkdtemp, mkdir, writeFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';
import { deflateSync } from 'node:zlib';
import puppeteer from 'puppeteer-core';

// The repository, the built site and the desktop build's tool.
export const root = fileURLToPath(new URL('../..', import.meta.url));
export const site = process.env.TARN_WEB_DIR || join(root, 'build/web');
export const tool = process.env.TARN_TOOL || join(root, 'build/test/tool/tarn');

export const GREEN = [0, 255, 0], YELLOW = [255, 255, 0];
// Positions 1 to 4: the square from -1 to 1 in x and y, at z = 0.
export const SQUARE = 'v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n';

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
  '.png': 'image/png', '.jpg': 'image/jpeg', '.json': 'application/json',
};

// Serves each URL prefix from its folder: { '/': 'build/web', '/models/': dir },
// or redirects it: { '/moved/': { redirect: 'http://127.0.0.1:8001/' } }.
// Every path asked for is kept in requests; headers go with each file.
export async function serve(roots, headers = {}) {
  const requests = [];
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    requests.push(path);
    const prefix = Object.keys(roots).filter((p) => path.startsWith(p)).sort((a, b) => b.length - a.length)[0];
    if (prefix === undefined) {
      response.writeHead(404).end();
      return;
    }
    if (roots[prefix].redirect) {
      response.writeHead(302, { Location: roots[prefix].redirect + path.slice(prefix.length) }).end();
      return;
    }
    const relative = normalize(path.slice(prefix.length) || 'index.html');
    if (relative.startsWith('..')) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(join(roots[prefix], relative));
      response.writeHead(200, { ...headers, 'Content-Type': TYPES[extname(relative)] || 'application/octet-stream', 'Content-Length': body.length });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  // Connections the browser keeps open would hold the server up.
  const close = () =>
    new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    });
  return { url: `http://127.0.0.1:${server.address().port}/`, requests, close };
}

// A new temporary folder holding files: { 'path/in/it': text or bytes }.
export async function fixtureFolder(prefix, files) {
  const folder = await mkdtemp(join(tmpdir(), prefix));
  for (const [name, data] of Object.entries(files)) {
    await mkdir(dirname(join(folder, name)), { recursive: true });
    await writeFile(join(folder, name), data);
  }
  return folder;
}

// What a page test starts from: its files in a folder of their own, a
// server of roots(that folder) (as serve takes them) and chromium. stop
// ends them and removes the folder; a start that fails ends what it began.
export async function start(prefix, files, roots) {
  const folder = await fixtureFolder(prefix, files);
  let server = null, browser = null;
  const stop = async () => {
    await browser?.close();
    await server?.close();
    await rm(folder, { recursive: true, force: true });
  };
  try {
    server = await serve(roots(folder));
    browser = await launch();
  } catch (error) {
    await stop();
    throw error;
  }
  return { folder, server, browser, stop };
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch {
      // not this one
    }
  }
  throw new Error('no chromium on PATH (set CHROMIUM)');
}

export async function launch() {
  const profile = await mkdtemp(join(tmpdir(), 'tarn-chromium-'));
  const args = [
    '--headless', '--no-first-run', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--disable-quic', '--enable-unsafe-swiftshader', '--use-angle=swiftshader',
    '--window-size=1100,800', `--user-data-dir=${profile}`,
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromiumPath(), args, headless: true });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    await rm(profile, { recursive: true, force: true });
  };
  return browser;
}

// The colours of a canvas's pixels, counted: Map of 'r,g,b' to pixels.
export async function canvasColours(page, selector) {
  const list = await page.$eval(selector, (canvas) => {
    const copy = document.createElement('canvas');
    copy.width = canvas.width;
    copy.height = canvas.height;
    const context = copy.getContext('2d');
    context.drawImage(canvas, 0, 0);
    const data = context.getImageData(0, 0, copy.width, copy.height).data;
    const counts = {};
    for (let i = 0; i < data.length; i += 4) {
      const key = `${data[i]},${data[i + 1]},${data[i + 2]}`;
      counts[key] = (counts[key] || 0) + 1;
    }
    return Object.entries(counts);
  });
  return new Map(list);
}

// Pixels whose colour is within tolerance of rgb.
export function near(colours, rgb, tolerance = 3) {
  let n = 0;
  for (const [key, count] of colours) {
    const c = key.split(',').map(Number);
    if (c.every((v, i) => Math.abs(v - rgb[i]) <= tolerance)) n += count;
  }
  return n;
}

// A PNG of RGB rows, top row first.
export function png(rows) {
  const table = Array.from({ length: 256 }, (_, n) => {
    for (let k = 0; k < 8; k++) n = n & 1 ? 0xedb88320 ^ (n >>> 1) : n >>> 1;
    return n >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(rows[0].length, 0);
  header.writeUInt32BE(rows.length, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const raw = Buffer.concat(rows.map((row) => Buffer.from([0, ...row.flat()])));
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
