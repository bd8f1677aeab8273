// viewer.js: the viewer page: picks or receives the files, has the worker
// read them, and draws the model with WebGL.
'use strict';

const canvas = document.getElementById('view');
const statusLine = document.getElementById('status');
const progress = document.getElementById('progress');
const info = document.getElementById('info');
const glbButton = document.getElementById('glb');
const controls = {
  shading: document.getElementById('shading'),
  wire: document.getElementById('wire'),
  textures: document.getElementById('textures'),
  materials: document.getElementById('materials'),
  colors: document.getElementById('colors'),
};

const worker = new Worker('worker.js');

// ---- Files ----------------------------------------------------------------

// Where a model's companions come from: the dropped files by their path and
// by their name, or the site the model came from; and the warnings of
// fetching them, shown with the model's own.
let source = { files: new Map(), base: null, warnings: [] };

// A path as it is compared: slashes either way, "." and ".." resolved, in
// any case.
function pathKey(path) {
  const names = [];
  for (const name of path.replace(/\\/g, '/').toLowerCase().split('/')) {
    if (name === '' || name === '.') continue;
    if (name === '..' && names.length && names[names.length - 1] !== '..') names.pop();
    else names.push(name);
  }
  return names.join('/');
}

function baseName(path) {
  return pathKey(path).split('/').pop();
}

function fileByName(name, folder) {
  const wanted = pathKey(folder + name);
  for (const [path, file] of source.files) if (pathKey(path) === wanted) return file;
  const base = baseName(name);
  for (const [path, file] of source.files) if (baseName(path) === base) return file;
  return null;
}

// The path of a file relative to the folder of the model, both as chosen.
function relativePath(path, folder) {
  const from = folder.split('/').filter(Boolean), to = path.split('/');
  let common = 0;
  while (common < from.length && common < to.length - 1 && from[common] === to[common]) common++;
  return [...Array(from.length - common).fill('..'), ...to.slice(common)].join('/');
}

function chosenPath(file) {
  return file.relativePath || file.webkitRelativePath || file.name;
}

function folderOf(path) {
  return path.slice(0, path.lastIndexOf('/') + 1);
}

// Reads Files into buffers, showing how much is read.
async function readFiles(files) {
  const total = files.reduce((sum, file) => sum + file.size, 0);
  let done = 0;
  const out = [];
  for (const file of files) {
    out.push({ path: chosenPath(file), chosen: chosenPath(file), data: await file.arrayBuffer() });
    done += file.size;
    showProgress(done, total);
  }
  return out;
}

// Fetches url, showing how much has arrived; null when it is not there.
// onSize hears the size it announces, and onChunk each piece as it
// arrives.
async function fetchBuffer(url, { onSize = () => {}, onChunk = () => {} } = {}) {
  const response = await fetchFromSite(url);
  if (!response) return null;
  const total = Number(response.headers.get('Content-Length')) || 0;
  onSize(total);
  const reader = response.body.getReader();
  const chunks = [];
  let done = 0;
  for (;;) {
    const { done: end, value } = await reader.read();
    if (end) break;
    chunks.push(value);
    onChunk(value);
    done += value.length;
    showProgress(done, total);
  }
  return joined(chunks).buffer;
}

function joined(parts) {
  const out = new Uint8Array(parts.reduce((size, part) => size + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

function showProgress(done, total) {
  progress.hidden = false;
  if (total) {
    progress.max = total;
    progress.value = done;
  } else {
    progress.removeAttribute('value');
  }
}

function setState(state, text) {
  document.body.dataset.state = state;
  statusLine.textContent = text;
  if (state !== 'loading') progress.hidden = true;
}

async function openFiles(fileList) {
  const files = Array.from(fileList);
  const main = files.find((file) => /\.obj$/i.test(file.name));
  if (!main) {
    clearModel();
    setState('error', 'No OBJ file among the ' + files.length + ' chosen.');
    return;
  }
  source = { files: new Map(files.map((file) => [chosenPath(file), file])), base: null, warnings: [] };
  setState('loading', 'reading files');
  const texts = files.filter((file) => !isImage(file.name));
  expectModel(main.size);
  const buffers = await readFiles(texts);
  const folder = folderOf(chosenPath(main));
  for (const file of buffers) file.path = relativePath(file.path, folder);
  buffers.push(...(await librariesByName(buffers, main.name, source.warnings)));
  openInWorker(buffers, main.name, chosenPath(main));
}

// The libraries that the model names where no chosen file stands, taken
// from a chosen file of the same name, as the textures are.
async function librariesByName(buffers, main, warnings) {
  const model = buffers.find((file) => file.path === main);
  const out = [];
  for (const library of await libraryNamesOf(new Uint8Array(model.data))) {
    if (buffers.some((file) => pathKey(file.path) === pathKey(library))) continue;
    const other = buffers.find((file) => file !== model && baseName(file.path) === baseName(library));
    if (!other) continue;
    out.push({ path: library, data: other.data.slice(0) });
    warnings.push(`${library}: not among the chosen files at that path; took the chosen ${other.chosen}`);
  }
  return out;
}

// Lets the worker make ready for a model file of bytes while it arrives.
function expectModel(bytes) {
  if (bytes) worker.postMessage({ type: 'expect', bytes });
}

// Hands the files, named relative to the model's folder, over to the
// worker, with what memory the device has when the browser tells. main is
// the model's file among them, name the model as the user gave it.
// fetched is the number of the libraries the worker fetched for it, if any.
function openInWorker(files, main, name, fetched = 0) {
  const memoryLimit = navigator.deviceMemory ? navigator.deviceMemory * 2 ** 30 : 0;
  worker.postMessage({ type: 'open', files, main, name, memoryLimit, fetched }, files.map((file) => file.data));
}

// The pieces of a model's text that may name material libraries: each line
// that holds "mtllib", with the lines before it that a backslash at their
// end joins to it. A large model is numbers, without an "m", and is passed
// over at the speed of indexOf.
function libraryLines(bytes) {
  const pieces = [];
  const word = [...'mtllib'].map((c) => c.charCodeAt(0));
  for (let at = bytes.indexOf(word[0]); at >= 0; at = bytes.indexOf(word[0], at + 1)) {
    if (!word.every((c, k) => bytes[at + k] === c)) continue;
    let start = bytes.lastIndexOf(10, at) + 1;
    while (start > 1 && joinsNext(bytes, start - 1)) start = bytes.lastIndexOf(10, start - 2) + 1;
    const end = bytes.indexOf(10, at) + 1 || bytes.length;
    pieces.push(bytes.slice(start, end));
    at = end - 1;
  }
  return pieces;
}

// Whether the line that ends at the newline at bytes[end] ends in a
// backslash, blanks aside, which joins the next line to it; or may, as
// bytes begin within its blanks.
function joinsNext(bytes, end) {
  let p = end - 1;
  while (p >= 0 && (bytes[p] === 32 || bytes[p] === 9 || (bytes[p] >= 11 && bytes[p] <= 13))) p--;
  return p < 0 || bytes[p] === 92;
}

// Past the last newline of bytes that no backslash joins across, or 0.
function joinFreeEnd(bytes) {
  for (let end = bytes.lastIndexOf(10); end >= 0; end = end ? bytes.lastIndexOf(10, end - 1) : -1)
    if (!joinsNext(bytes, end)) return end + 1;
  return 0;
}

// The material libraries that a model's text names, as the worker's reader
// reads its mtllib lines, in the order it looks for them. With fetching,
// the worker fetches them too, from its base, for the open of its load.
let libraryQuestions = 0;
const libraryAnswers = new Map();
function libraryNamesOf(bytes, fetching = null) {
  const pieces = libraryLines(bytes);
  if (!pieces.length) return Promise.resolve([]);
  const id = ++libraryQuestions;
  worker.postMessage({ type: 'libraryNames', id, pieces, fetching }, pieces.map((piece) => piece.buffer));
  return new Promise((resolve) => libraryAnswers.set(id, resolve));
}

// The model's libraries that are on this site; the others are warned of.
async function siteLibraries(model, base, warnings) {
  const files = [];
  for (const library of await libraryNamesOf(new Uint8Array(model))) {
    const url = namedUrl(library, base);
    if (!url) {
      warnings.push(offSite(library));
      continue;
    }
    const data = await fetchBuffer(url);
    if (data) files.push({ path: library, data });
  }
  return files;
}

async function openUrl(url) {
  const absolute = siteUrl(url, location.href);
  if (!absolute) {
    setState('error', 'Models are loaded from this site only: ' + url);
    return;
  }
  const name = decodeURIComponent(absolute.pathname.split('/').pop());
  source = { files: new Map(), base: absolute, warnings: [] };
  setState('loading', 'fetching ' + name);
  const libraries = libraryLineSender({ load: ++urlLoads, base: absolute.href });
  const model = await fetchBuffer(absolute, { onSize: expectModel, onChunk: libraries.add });
  if (!model) {
    clearModel();
    setState('error', "Can't fetch " + url);
    return;
  }
  libraries.done();
  openInWorker([{ path: name, data: model }], name, name, urlLoads);
  startGL();
}

// Hands the worker the lines of a model that name its libraries as they
// arrive, for it to fetch them (as fetching says, see libraryNamesOf)
// while the rest of the model is on its way: add takes each piece of the
// model, done the end.
let urlLoads = 0;
function libraryLineSender(fetching) {
  let carry = [];
  const take = (bytes) => {
    if (bytes.length) libraryNamesOf(bytes, fetching);
  };
  // Whole lines only, and never a line that a backslash joins to the one
  // after: the rest waits for the next piece.
  const add = (chunk) => {
    const last = joinFreeEnd(chunk);
    if (!last) {
      carry.push(chunk);
      return;
    }
    // The line that the carry ends in, with those joined to it.
    let first = chunk.indexOf(10) + 1;
    let head = joined([...carry, chunk.subarray(0, first)]);
    while (first < last && joinsNext(head, head.length - 1)) {
      first = chunk.indexOf(10, first) + 1;
      head = joined([...carry, chunk.subarray(0, first)]);
    }
    take(head);
    take(chunk.subarray(first, last));
    carry = [chunk.subarray(last)];
  };
  const done = () => take(joined(carry));
  return { add, done };
}

function isImage(name) {
  return /\.(png|jpe?g|gif|webp|bmp)$/i.test(name);
}

// ---- Writing .glb ----------------------------------------------------------

// Has the worker write the model as .glb, with the image files of the maps
// it is drawn with, once they are loaded.
async function downloadGLB() {
  if (!model) return;
  const shownModel = model;
  glbButton.disabled = true;
  await shownModel.texturesLoaded;
  const images = [];
  const sent = new Set();
  for (const material of shownModel.info.materials)
    for (const map of Object.values(material.maps)) {
      const blob = shownModel.blobs.get(map.file);
      if (!blob || !map.path || sent.has(map.path)) continue;
      sent.add(map.path);
      images.push({ path: map.path, data: await blob.arrayBuffer() });
    }
  if (model !== shownModel) return;
  worker.postMessage({ type: 'glb', load: shownModel.load, images }, images.map((image) => image.data));
}

// The written file, offered as a download named after the model.
function glbWritten(message) {
  if (!model || model.load !== message.load) return;
  glbButton.disabled = false;
  const name = model.name.split('/').pop().replace(/\.obj$/i, '') + '.glb';
  for (const warning of message.warnings) warnLate(`${name}: ${warning}`);
  if (message.error) {
    warnLate(`${name}: ${message.error}`);
    document.body.dataset.glb = 'failed';
    return;
  }
  const url = URL.createObjectURL(new Blob([message.data], { type: 'model/gltf-binary' }));
  const link = element('a', undefined, { href: url, download: name });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
  document.body.dataset.glb = 'written';
}

glbButton.addEventListener('click', downloadGLB);

const requested = new URLSearchParams(location.search).get('model');
if (requested) openUrl(requested);

// ---- WebGL ----------------------------------------------------------------

// WebGL starts when the page first draws, or once a model named by ?model=
// is on its way to the worker: creating the context takes a while, which
// the worker's reading then covers, and a page busy with it would hold up
// the model's download.
let gl = null, program = null, samplers = null;
function startGL() {
  if (gl) return;
  gl = canvas.getContext('webgl2', { preserveDrawingBuffer: true, antialias: false });
  program = gl.createProgram();
  gl.attachShader(program, compile(gl.VERTEX_SHADER, VERTEX_SHADER));
  gl.attachShader(program, compile(gl.FRAGMENT_SHADER, FRAGMENT_SHADER));
  gl.linkProgram(program);
  samplers = { repeat: makeSampler(gl.REPEAT), clamp: makeSampler(gl.CLAMP_TO_EDGE) };
}

const VERTEX_SHADER = `#version 300 es
in vec3 position; in vec3 normal; in vec2 texcoord; in vec3 color;
uniform mat4 projection, view;
out vec3 vNormal; out vec3 vPosition; out vec2 vTexcoord; out vec3 vColor;
void main() {
  vec4 seen = view * vec4(position, 1.0);
  vNormal = mat3(view) * normal;
  vPosition = seen.xyz;
  vTexcoord = texcoord;
  vColor = color;
  gl_Position = projection * seen;
  gl_PointSize = 3.0;
}`;

// The light comes from the eye, along the view's axis. Maps are numbered as
// MAP_KINDS; each has its -s and -o as scale.xy, offset.zw.
const FRAGMENT_SHADER = `#version 300 es
precision highp float;
in vec3 vNormal; in vec3 vPosition; in vec2 vTexcoord; in vec3 vColor;
uniform vec3 baseColor, specular, emissive; uniform float shininess, opacity, bumpScale;
uniform bool lit, useColors; uniform bool useMap[6]; uniform vec4 mapTransform[6];
uniform int alphaChannel, bumpChannel;
uniform sampler2D diffuseMap, specularMap, emissiveMap, alphaMap, bumpMap, normalMap;
out vec4 fragment;

vec2 uv(int k) { return vTexcoord * mapTransform[k].xy + mapTransform[k].zw; }

// 1 to 3: red, green, blue; 4: alpha; else luminance times alpha.
float channel(vec4 t, int c) {
  if (c >= 1 && c <= 4) return t[c - 1];
  return dot(t.rgb, vec3(0.299, 0.587, 0.114)) * t.a;
}

// The frame of the texture's directions on the surface, from the screen
// derivatives of the position and the coordinates: no tangents needed.
mat3 surfaceFrame(vec3 n, vec2 st) {
  vec3 dpx = dFdx(vPosition), dpy = dFdy(vPosition);
  vec2 dstx = dFdx(st), dsty = dFdy(st);
  vec3 py = cross(dpy, n), px = cross(n, dpx);
  vec3 t = py * dstx.x + px * dsty.x, b = py * dstx.y + px * dsty.y;
  float scale = inversesqrt(max(max(dot(t, t), dot(b, b)), 1e-20));
  return mat3(t * scale, b * scale, n);
}

// A height map tilts the normal by the height's change across the pixel.
vec3 bumped(vec3 n) {
  vec2 st = uv(4);
  float h = channel(texture(bumpMap, st), bumpChannel);
  float hx = channel(texture(bumpMap, st + dFdx(st)), bumpChannel) - h;
  float hy = channel(texture(bumpMap, st + dFdy(st)), bumpChannel) - h;
  vec3 dpx = dFdx(vPosition), dpy = dFdy(vPosition);
  vec3 r1 = cross(dpy, n), r2 = cross(n, dpx);
  float det = dot(dpx, r1);
  vec3 gradient = sign(det) * bumpScale * (hx * r1 + hy * r2);
  return normalize(abs(det) * n - gradient);
}

void main() {
  vec3 color = baseColor;
  float alpha = opacity;
  if (useColors) color *= vColor;
  if (useMap[0]) color *= texture(diffuseMap, uv(0)).rgb;
  if (useMap[3]) alpha *= channel(texture(alphaMap, uv(3)), alphaChannel);
  vec3 glow = emissive;
  if (useMap[2]) glow *= texture(emissiveMap, uv(2)).rgb;
  if (!lit) {
    fragment = vec4(color + glow, alpha);
    return;
  }
  vec3 n = normalize(vNormal);
  // Both sides are lit: the side turned away takes the opposite normal.
  if (n.z < 0.0) n = -n;
  if (useMap[5]) n = normalize(surfaceFrame(n, uv(5)) * (texture(normalMap, uv(5)).rgb * 2.0 - 1.0));
  else if (useMap[4]) n = bumped(n);
  vec3 shine = specular;
  if (useMap[1]) shine *= texture(specularMap, uv(1)).rgb;
  vec3 halfway = normalize(vec3(0.0, 0.0, 1.0) + normalize(-vPosition));
  float highlight = pow(max(dot(n, halfway), 0.0), max(shininess, 1.0));
  fragment = vec4(color * (0.25 + 0.75 * abs(n.z)) + shine * highlight + glow, alpha);
}`;

const MAP_KINDS = ['diffuse', 'specular', 'emissive', 'alpha', 'bump', 'normal'];
const MAP_SAMPLERS = ['diffuseMap', 'specularMap', 'emissiveMap', 'alphaMap', 'bumpMap', 'normalMap'];

function compile(type, text) {
  const shader = gl.createShader(type);
  gl.shaderSource(shader, text);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader));
  return shader;
}

const attribute = (name) => gl.getAttribLocation(program, name);
const uniform = (name) => gl.getUniformLocation(program, name);

// Maps repeat unless their -clamp is on.
function makeSampler(wrap) {
  const sampler = gl.createSampler();
  gl.samplerParameteri(sampler, gl.TEXTURE_MIN_FILTER, gl.LINEAR_MIPMAP_LINEAR);
  gl.samplerParameteri(sampler, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
  gl.samplerParameteri(sampler, gl.TEXTURE_WRAP_S, wrap);
  gl.samplerParameteri(sampler, gl.TEXTURE_WRAP_T, wrap);
  return sampler;
}

let model = null; // what the worker sent, with its GL buffers and textures
const camera = { yaw: 0.6, pitch: 0.4, distance: 3, target: [0, 0, 0], size: 1 };

// The GL buffer of one of the model's arrays, or null when it has none:
// each is uploaded when first drawn.
function arrayBuffer(name) {
  if (!model.buffers[name] && model.arrays[name].length) model.buffers[name] = buffer(gl.ARRAY_BUFFER, model.arrays[name]);
  return model.buffers[name] || null;
}

function buffer(target, data) {
  const name = gl.createBuffer();
  gl.bindBuffer(target, name);
  gl.bufferData(target, data, gl.STATIC_DRAW);
  return name;
}

function clearModel() {
  if (model) {
    for (const name of Object.values(model.buffers)) gl.deleteBuffer(name);
    for (const texture of model.images) gl.deleteTexture(texture);
  }
  model = null;
  glbButton.disabled = true;
  info.textContent = '';
  draw();
}

// Materials drawn blended, after the others: an opacity below 1 or a map_d.
function translucent(material) {
  return !!material && (material.opacity < 1 || !!material.maps.alpha);
}

function showModel(message) {
  startGL();
  clearModel();
  delete document.body.dataset.textures;
  delete document.body.dataset.glb;
  document.body.dataset.smooth = message.arrays.smoothNormals.length ? 'computed' : 'later';
  const arrays = message.arrays;
  model = { ...message, buffers: {}, maps: [], images: [], blobs: new Map(), triangleCount: arrays.positions.length / 9 };
  model.blended = [];
  for (let r = 0; r < arrays.ranges.length; r += 3)
    if (translucent(message.info.materials[arrays.ranges[r]])) model.blended.push(r);
  const b = arrays.bounds;
  camera.target = [(b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2];
  camera.size = Math.max(b[3] - b[0], b[4] - b[1], b[5] - b[2]) || 1;
  camera.distance = 2 * camera.size;
  model.warnings = [...source.warnings, ...message.warnings];
  showInfo(message);
  const warnings = model.warnings.length ? '\n' + model.warnings.join('\n') : '';
  setState('drawn', `${message.positions} positions, ${message.triangles} triangles${warnings}`);
  document.title = message.name.split('/').pop();
  // Drawn at once while its maps load; a model without them is drawn once,
  // when loadTextures settles, before anything else runs.
  if (message.info.materials.some((material) => Object.keys(material.maps).length)) draw();
  model.texturesLoaded = loadTextures(message).then(() => {
    draw();
    // For measurements: the model is drawn whole.
    performance.mark('tarn: drawn with textures');
  });
  glbButton.disabled = false;
}

// A warning that comes once the model is shown.
function warnLate(text) {
  model.warnings.push(text);
  statusLine.textContent += '\n' + text;
}

// Whether an image given as bump is a normal map rather than heights: a
// normal map's pixels are mostly bluish, as its normals mostly point out of
// the surface (z, stored in blue, near 1); heights are grey. Bluish: blue
// the largest channel by at least 32 and at least 160.
function holdsNormals(image) {
  const side = 32;
  const canvas = new OffscreenCanvas(side, side);
  const context = canvas.getContext('2d');
  context.drawImage(image, 0, 0, side, side);
  const data = context.getImageData(0, 0, side, side).data;
  let bluish = 0;
  for (let i = 0; i < data.length; i += 4) {
    const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
    if (b >= 160 && b >= r + 32 && b >= g + 32) bluish++;
  }
  return bluish > (side * side) / 2;
}

// The image of a map's file, from the dropped files or from the site, and
// the file as it came (for the .glb); or a warning.
async function fetchImage(file, folder) {
  let blob = fileByName(file, folder);
  if (!blob && source.base) {
    const url = namedUrl(file, source.base);
    if (!url) return { warning: offSite(file) };
    const response = await fetchFromSite(url);
    blob = response ? await response.blob() : null;
  }
  if (!blob) return {};
  try {
    return { image: await createImageBitmap(blob, { imageOrientation: 'flipY', premultiplyAlpha: 'none' }), blob };
  } catch {
    return { warning: `${file}: can't decode the image` };
  }
}

// The images of a load's maps, fetched as soon as the worker names them.
let prefetched = { load: 0, images: new Map() };
function prefetchImages(message) {
  const folder = folderOf(message.name);
  prefetched = { load: message.load, images: new Map(message.files.map((file) => [file, fetchImage(file, folder)])) };
}

function upload(image) {
  const texture = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, texture);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, image);
  gl.generateMipmap(gl.TEXTURE_2D);
  return texture;
}

// Every map of every material, each file fetched and decoded once.
async function loadTextures(message) {
  const folder = folderOf(message.name);
  const fetched = prefetched.load === message.load ? prefetched.images : new Map();
  const images = new Map();
  const pending = [];
  const current = () => model && model.load === message.load;
  message.info.materials.forEach((material, index) => {
    for (const [kind, map] of Object.entries(material.maps)) {
      if (!images.has(map.file)) {
        if (!fetched.has(map.file)) fetched.set(map.file, fetchImage(map.file, folder));
        images.set(
          map.file,
          fetched.get(map.file).then(({ image, blob, warning }) => {
            if (warning && current()) warnLate(warning);
            if (blob && current()) model.blobs.set(map.file, blob);
            return image;
          }),
        );
      }
      pending.push(
        images.get(map.file).then((image) => {
          if (!image || !current()) return;
          if (!image.texture) {
            image.texture = upload(image);
            model.images.push(image.texture);
          }
          // bump names height maps and normal maps alike.
          let as = kind;
          if (kind === 'bump') {
            if (image.normals === undefined) image.normals = holdsNormals(image);
            if (image.normals) as = 'normal';
          }
          const maps = (model.maps[index] = model.maps[index] || {});
          // norm wins over a bump that holds normals too.
          if (kind !== 'bump' || !maps[as]) maps[as] = { ...map, texture: image.texture };
        }),
      );
    }
  });
  await Promise.all(pending);
  document.body.dataset.textures = 'loaded';
}

function perspective(fovy, aspect, near, far) {
  const f = 1 / Math.tan(fovy / 2);
  return [f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + near) / (near - far), -1, 0, 0, (2 * far * near) / (near - far), 0];
}

function multiply(a, b) {
  const out = new Array(16).fill(0);
  for (let col = 0; col < 4; col++)
    for (let row = 0; row < 4; row++)
      for (let k = 0; k < 4; k++) out[col * 4 + row] += a[k * 4 + row] * b[col * 4 + k];
  return out;
}

function viewMatrix() {
  const cy = Math.cos(camera.yaw), sy = Math.sin(camera.yaw);
  const cp = Math.cos(camera.pitch), sp = Math.sin(camera.pitch);
  const rotateY = [cy, 0, -sy, 0, 0, 1, 0, 0, sy, 0, cy, 0, 0, 0, 0, 1];
  const rotateX = [1, 0, 0, 0, 0, cp, sp, 0, 0, -sp, cp, 0, 0, 0, 0, 1];
  const t = camera.target;
  const centre = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -t[0], -t[1], -t[2], 1];
  const back = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -camera.distance, 1];
  return multiply(back, multiply(rotateX, multiply(rotateY, centre)));
}

function bindAttribute(name, bufferName, size, fallback) {
  const location = attribute(name);
  if (location < 0) return;
  if (bufferName) {
    gl.bindBuffer(gl.ARRAY_BUFFER, bufferName);
    gl.enableVertexAttribArray(location);
    gl.vertexAttribPointer(location, size, gl.FLOAT, false, 0, 0);
  } else {
    gl.disableVertexAttribArray(location);
    gl.vertexAttrib4f(location, ...fallback);
  }
}

// Line pairs along the three edges of every triangle, made when first asked.
function wireIndices() {
  if (!model.buffers.wire) {
    const count = model.triangleCount;
    const indices = new Uint32Array(6 * count);
    for (let t = 0; t < count; t++) {
      const a = 3 * t;
      indices.set([a, a + 1, a + 1, a + 2, a + 2, a], 6 * t);
    }
    model.buffers.wire = buffer(gl.ELEMENT_ARRAY_BUFFER, indices);
  }
  gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, model.buffers.wire);
}

const CHANNELS = { r: 1, g: 2, b: 3, m: 4 };

// The uniforms of one material, or of the grey that stands for none.
function setMaterial(material, wire, useColors) {
  const record = controls.materials.checked ? model.info.materials[material] : null;
  // Vertex colours, where shown, take the place of the materials' colours.
  let base = record ? record.diffuse : [0.8, 0.8, 0.8];
  if (useColors) base = [1, 1, 1];
  gl.uniform3fv(uniform('baseColor'), wire ? base.map((c) => c * 0.6) : base);
  gl.uniform3fv(uniform('specular'), record && !wire ? record.specular : [0, 0, 0]);
  gl.uniform3fv(uniform('emissive'), record && !wire ? record.emissive : [0, 0, 0]);
  gl.uniform1f(uniform('shininess'), record ? record.shininess : 0);
  const opacity = model.info.materials[material] ? model.info.materials[material].opacity : 1;
  gl.uniform1f(uniform('opacity'), Math.max(0, Math.min(1, opacity)));
  const maps = (controls.textures.checked && model.arrays.texcoords.length && !wire && model.maps[material]) || {};
  const use = [], transforms = [];
  MAP_KINDS.forEach((kind, unit) => {
    const map = maps[kind];
    use.push(!!map);
    transforms.push(...(map ? [...map.scale, ...map.offset] : [1, 1, 0, 0]));
    gl.activeTexture(gl.TEXTURE0 + unit);
    gl.bindTexture(gl.TEXTURE_2D, map ? map.texture : null);
    gl.bindSampler(unit, map && map.clamp ? samplers.clamp : samplers.repeat);
  });
  gl.uniform1iv(uniform('useMap'), use.map(Number));
  gl.uniform4fv(uniform('mapTransform'), transforms);
  gl.uniform1f(uniform('bumpScale'), maps.bump ? maps.bump.bumpMultiplier : 1);
  gl.uniform1i(uniform('alphaChannel'), maps.alpha ? CHANNELS[maps.alpha.channel] || 0 : 0);
  gl.uniform1i(uniform('bumpChannel'), maps.bump ? CHANNELS[maps.bump.channel] || 0 : 0);
}

// The triangles of the blended materials, farthest first as the view
// stands, as runs of one material: [range offset, first corner, corners].
// They are sorted again only when the view has changed.
function blendedRuns(view) {
  const key = view.join();
  if (model.blendedKey === key) return model.blendedRuns;
  const positions = model.arrays.positions, ranges = model.arrays.ranges;
  let count = 0;
  for (const r of model.blended) count += ranges[r + 2];
  const triangles = new Uint32Array(count), rangeOf = new Uint32Array(count), depth = new Float64Array(count);
  let n = 0;
  for (const r of model.blended)
    for (let t = ranges[r + 1]; t < ranges[r + 1] + ranges[r + 2]; t++, n++) {
      const p = 9 * t;
      triangles[n] = t;
      rangeOf[n] = r;
      depth[n] =
        view[2] * (positions[p] + positions[p + 3] + positions[p + 6]) +
        view[6] * (positions[p + 1] + positions[p + 4] + positions[p + 7]) +
        view[10] * (positions[p + 2] + positions[p + 5] + positions[p + 8]);
    }
  // Depth along the view's axis: the farthest is the most negative.
  const order = new Uint32Array(count).map((_, i) => i).sort((a, b) => depth[a] - depth[b]);
  const indices = new Uint32Array(3 * count);
  const runs = [];
  order.forEach((i, k) => {
    const t = triangles[i];
    indices.set([3 * t, 3 * t + 1, 3 * t + 2], 3 * k);
    const last = runs[runs.length - 1];
    if (last && last[0] === rangeOf[i]) last[2] += 3;
    else runs.push([rangeOf[i], 3 * k, 3]);
  });
  if (!model.buffers.blended) model.buffers.blended = gl.createBuffer();
  gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, model.buffers.blended);
  gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, indices, gl.DYNAMIC_DRAW);
  model.blendedKey = key;
  model.blendedRuns = runs;
  return runs;
}

// Polylines and points, unlit, in their materials' diffuse colours.
function drawElements(useColors) {
  const lines = arrayBuffer('linePositions'), points = arrayBuffer('pointPositions');
  if (!lines && !points) return;
  gl.uniform1i(uniform('lit'), false);
  gl.uniform1i(uniform('useColors'), false);
  bindAttribute('normal', null, 3, [0, 0, 1, 0]);
  bindAttribute('texcoord', null, 2, [0, 0, 0, 0]);
  bindAttribute('color', null, 3, [1, 1, 1, 1]);
  for (const [buffer, ranges, mode] of [
    [lines, model.arrays.lineRanges, gl.LINES],
    [points, model.arrays.pointRanges, gl.POINTS],
  ]) {
    if (!buffer) continue;
    bindAttribute('position', buffer, 3);
    for (let r = 0; r < ranges.length; r += 3) {
      setMaterial(ranges[r], false, false);
      gl.drawArrays(mode, ranges[r + 1], ranges[r + 2]);
    }
  }
  gl.uniform1i(uniform('lit'), controls.shading.value !== 'solid');
  gl.uniform1i(uniform('useColors'), useColors);
  bindAttribute('position', arrayBuffer('positions'), 3);
}

function draw() {
  startGL();
  gl.viewport(0, 0, canvas.width, canvas.height);
  gl.clearColor(1, 1, 1, 1);
  gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
  if (!model || !(model.triangleCount || model.buffers.linePositions || model.buffers.pointPositions)) return;
  gl.enable(gl.DEPTH_TEST);
  gl.useProgram(program);
  const near = camera.distance / 100, far = camera.distance + 4 * camera.size;
  const view = viewMatrix();
  gl.uniformMatrix4fv(uniform('projection'), false, perspective(0.8, canvas.width / canvas.height, near, far));
  gl.uniformMatrix4fv(uniform('view'), false, view);
  const shading = controls.shading.value;
  const arrays = model.arrays;
  if (shading === 'smooth' && !arrays.smoothNormals.length && !model.smoothAsked) {
    model.smoothAsked = true;
    worker.postMessage({ type: 'smooth', load: model.load });
  }
  const normals = arrayBuffer({ flat: 'flatNormals', smooth: 'smoothNormals' }[shading] || (arrays.fileNormals.length ? 'fileNormals' : 'smoothNormals'));
  gl.uniform1i(uniform('lit'), shading !== 'solid');
  const useColors = controls.colors.checked && !!arrays.colors.length;
  gl.uniform1i(uniform('useColors'), useColors);
  bindAttribute('position', arrayBuffer('positions'), 3);
  bindAttribute('normal', normals, 3, [0, 0, 1, 0]);
  bindAttribute('texcoord', arrayBuffer('texcoords'), 2, [0, 0, 0, 0]);
  bindAttribute('color', useColors ? arrayBuffer('colors') : null, 3, [1, 1, 1, 1]);
  MAP_SAMPLERS.forEach((name, unit) => gl.uniform1i(uniform(name), unit));
  const wire = controls.wire.checked;
  drawElements(useColors);
  if (!model.triangleCount) return;
  if (wire) wireIndices();
  const ranges = model.arrays.ranges;
  for (let r = 0; r < ranges.length; r += 3) {
    if (model.blended.includes(r)) continue;
    setMaterial(ranges[r], wire, useColors);
    if (wire) gl.drawElements(gl.LINES, 6 * ranges[r + 2], gl.UNSIGNED_INT, 24 * ranges[r + 1]);
    else gl.drawArrays(gl.TRIANGLES, 3 * ranges[r + 1], 3 * ranges[r + 2]);
  }
  if (!model.blended.length) return;
  // Over what is drawn, without hiding each other; the canvas stays opaque.
  gl.enable(gl.BLEND);
  gl.blendFuncSeparate(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA, gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
  gl.depthMask(false);
  if (wire) {
    for (const r of model.blended) {
      setMaterial(ranges[r], wire, useColors);
      gl.drawElements(gl.LINES, 6 * ranges[r + 2], gl.UNSIGNED_INT, 24 * ranges[r + 1]);
    }
  } else {
    const runs = blendedRuns(view);
    gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, model.buffers.blended);
    for (const [r, first, count] of runs) {
      setMaterial(ranges[r], wire, useColors);
      gl.drawElements(gl.TRIANGLES, count, gl.UNSIGNED_INT, 4 * first);
    }
  }
  gl.depthMask(true);
  gl.disable(gl.BLEND);
}

// ---- The panel beside the model -------------------------------------------

function element(tag, text, attributes = {}) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = text;
  Object.assign(node, attributes);
  return node;
}

function table(caption, rows) {
  const node = element('table');
  node.append(element('caption', caption));
  for (const cells of rows) {
    const row = element('tr');
    for (const cell of cells) row.append(cell instanceof Node ? element('td').appendChild(cell).parentNode : element('td', String(cell)));
    node.append(row);
  }
  return node;
}

// A float as the shortest text that reads back as the same float, as the
// library's writer gives it: 0.45 where the file says 0.45, not the
// 0.44999998807907104 that the float is.
function floatText(value) {
  for (let digits = 1; digits <= 9; digits++) {
    const shorter = Number(value.toPrecision(digits));
    if (Math.fround(shorter) === value) return String(shorter);
  }
  return String(value);
}

function showInfo(message) {
  const materials = message.info.materials;
  const groups = message.info.groups.slice(0, 500);
  info.append(
    table('Counts', [
      ['positions', message.positions],
      ['triangles', message.triangles],
      ['lines', message.lines],
      ['points', message.points],
      ['groups', message.info.groups.length],
      ['materials', materials.length],
      ['normals', message.arrays.fileNormals.length ? "the file's" : 'computed'],
    ]),
    table(
      'Groups',
      groups.map((group) => [group.name, group.triangles + ' triangles', materials[group.material] ? materials[group.material].name : '']),
    ),
    table(
      'Materials',
      materials.map((material) => {
        const swatch = element('span', '', { className: 'swatch' });
        swatch.style.background = `rgb(${material.diffuse.slice(0, 3).map((c) => Math.round(255 * Math.min(1, Math.max(0, c)))).join(',')})`;
        const maps = Object.entries(material.maps).map(([kind, map]) => (kind === 'diffuse' ? map.file : `${kind} ${map.file}`));
        return [swatch, material.name, maps.join(', '), material.opacity < 1 ? `opacity ${floatText(material.opacity)}` : ''];
      }),
    ),
  );
  if (message.info.groups.length > groups.length) info.append(element('p', `and ${message.info.groups.length - groups.length} more groups`));
}

// ---- Input ------------------------------------------------------------------

const pointers = new Map();

function pan(dx, dy) {
  const scale = camera.distance / canvas.height;
  const cy = Math.cos(camera.yaw), sy = Math.sin(camera.yaw), sp = Math.sin(camera.pitch), cp = Math.cos(camera.pitch);
  const right = [cy, 0, sy], up = [-sy * sp, cp, cy * sp];
  for (let i = 0; i < 3; i++) camera.target[i] += (-dx * right[i] + dy * up[i]) * scale;
}

canvas.addEventListener('pointerdown', (event) => {
  canvas.setPointerCapture(event.pointerId);
  pointers.set(event.pointerId, { x: event.clientX, y: event.clientY, button: event.button, shift: event.shiftKey });
});
canvas.addEventListener('pointerup', (event) => pointers.delete(event.pointerId));
canvas.addEventListener('pointercancel', (event) => pointers.delete(event.pointerId));
canvas.addEventListener('contextmenu', (event) => event.preventDefault());
canvas.addEventListener('pointermove', (event) => {
  const last = pointers.get(event.pointerId);
  if (!last) return;
  const dx = event.clientX - last.x, dy = event.clientY - last.y;
  if (pointers.size === 2) {
    // Two fingers: the change of their distance zooms, their middle pans.
    const [a, b] = [...pointers.values()];
    const before = Math.hypot(a.x - b.x, a.y - b.y);
    last.x = event.clientX;
    last.y = event.clientY;
    const after = Math.hypot(a.x - b.x, a.y - b.y);
    if (before > 0 && after > 0) camera.distance *= before / after;
    pan(dx / 2, dy / 2);
  } else {
    last.x = event.clientX;
    last.y = event.clientY;
    if (last.button === 2 || last.button === 1 || last.shift) pan(dx, dy);
    else {
      camera.yaw += dx * 0.01;
      camera.pitch = Math.max(-1.55, Math.min(1.55, camera.pitch + dy * 0.01));
    }
  }
  draw();
});
canvas.addEventListener(
  'wheel',
  (event) => {
    event.preventDefault();
    camera.distance *= Math.exp(event.deltaY * 0.001);
    draw();
  },
  { passive: false },
);

for (const control of Object.values(controls)) control.addEventListener('change', draw);
document.getElementById('files').addEventListener('change', (event) => openFiles(event.target.files));
document.getElementById('folder').addEventListener('change', (event) => openFiles(event.target.files));

// Dropped folders are walked for every file in them, with their paths.
async function entryFiles(entry, prefix = '') {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    file.relativePath = prefix + file.name;
    return [file];
  }
  const reader = entry.createReader();
  const files = [];
  for (;;) {
    const entries = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (!entries.length) break;
    for (const child of entries) files.push(...(await entryFiles(child, prefix + entry.name + '/')));
  }
  return files;
}

document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', async (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  const entries = [...event.dataTransfer.items].map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry()).filter(Boolean);
  const files = entries.length ? (await Promise.all(entries.map((entry) => entryFiles(entry)))).flat() : event.dataTransfer.files;
  openFiles(files);
});

worker.onmessage = (event) => {
  const message = event.data;
  if (message.type === 'progress') {
    setState('loading', message.stage);
    showProgress(message.done || 0, message.total || 0);
  } else if (message.type === 'maps') {
    prefetchImages(message);
  } else if (message.type === 'model') {
    showModel(message);
  } else if (message.type === 'error') {
    clearModel();
    setState('error', message.message);
  } else if (message.type === 'smoothNormals') {
    if (!model || model.load !== message.load) return;
    model.arrays.smoothNormals = message.normals;
    document.body.dataset.smooth = 'computed';
    draw();
  } else if (message.type === 'glb') {
    glbWritten(message);
  } else if (message.type === 'libraryNames') {
    libraryAnswers.get(message.id)(message.names);
    libraryAnswers.delete(message.id);
  } else if (message.type === 'benchmark') {
    benchmarkDone(message.times);
  }
};

// For measurements: reads a model of the site runs times in the worker.
let benchmarkDone = () => {};
window.tarnBenchmark = async (url, runs) => {
  const absolute = siteUrl(url, location.href);
  if (!absolute) throw new Error('Models are loaded from this site only: ' + url);
  const name = absolute.pathname.split('/').pop();
  const files = [{ path: name, data: await fetchBuffer(absolute) }];
  files.push(...(await siteLibraries(files[0].data, absolute, [])));
  return new Promise((resolve) => {
    benchmarkDone = resolve;
    worker.postMessage({ type: 'benchmark', files, main: name, runs }, files.map((file) => file.data));
  });
};

if (!requested) draw();
