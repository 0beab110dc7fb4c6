// Checks vertex animation textures Ovrel wrote with real clients on the CPU:
//   1. the Khronos glTF validator on the mesh: no error and no warning;
//   2. three.js's GLTFLoader: the mesh's positions are the rest pose and every
//      vertex's TEXCOORD_1 (three's `uv1`) is the centre of its point's
//      sample-0 texel (a seam copy's too);
//   3. the texture: three.js's EXRLoader for EXR (which stores the file's
//      first scanline as its last row: row r of the file is row
//      height - 1 - r of its data), a 16-bit PNG decoder of this file's own
//      (browsers and Godot 3 drop 16-bit PNGs to 8 bits); every sample of every
//      point, rest + offset, against the cache: float within 1e-6, half within
//      half the half-float spacing at the largest offset, remap16 within half
//      a 16-bit step of each axis, each plus one float32 rounding (the offsets
//      are float32 differences sample - rest).
//
// node vat_probe.mjs --three DIR --validator DIR --cache CACHE.pc2 [--mesh BASE.obj]
//                    [--no-flip] [--tamper] SIDECAR.vat.json...
//
// --no-flip reads the EXR rows as if EXRLoader kept the file's order and
// --tamper moves one expected position by 1e-3: both must fail (exit 1), so
// that the probe is seen to tell a wrong file apart. Exit 0 when everything
// matches, 1 on a mismatch, 2 on a usage or load error.
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import { inflateSync } from 'node:zlib';

function fail(message) {
  process.stderr.write(`vat_probe: ${message}\n`);
  process.exit(2);
}

const isMain = import.meta.url === pathToFileURL(process.argv[1]).href;
const args = isMain ? process.argv.slice(2) : [];
const options = { sidecars: [], flip: true, tamper: false };
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--three') options.three = args[++i];
  else if (args[i] === '--validator') options.validator = args[++i];
  else if (args[i] === '--cache') options.cache = args[++i];
  else if (args[i] === '--mesh') options.mesh = args[++i];
  else if (args[i] === '--no-flip') options.flip = false;
  else if (args[i] === '--tamper') options.tamper = true;
  else if (args[i].startsWith('--')) fail(`unknown option ${args[i]}`);
  else options.sidecars.push(args[i]);
}
if (isMain && (!options.three || !options.validator || !options.cache || options.sidecars.length === 0)) {
  fail('usage: --three DIR --validator DIR --cache CACHE.pc2 [--mesh BASE.obj] SIDECAR...');
}
if (isMain) {
  const problems = await main();
  for (const problem of problems) process.stdout.write(`MISMATCH ${problem}\n`);
  process.exit(problems.length === 0 ? 0 : 1);
}


// A PC2: points, samples and the positions as float32.
export function readPc2(path) {
  const bytes = readFileSync(path);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const points = view.getInt32(16, true);
  const samples = view.getInt32(28, true);
  const positions = new Float32Array(points * samples * 3);
  for (let i = 0; i < positions.length; i++) positions[i] = view.getFloat32(32 + 4 * i, true);
  return { points, samples, positions };
}

// The `v` lines of an OBJ as float32.
export function readObjPositions(path) {
  const values = [];
  for (const line of readFileSync(path, 'utf8').split('\n')) {
    if (line.startsWith('v ')) values.push(...line.trim().split(/\s+/).slice(1, 4).map(Number));
  }
  return new Float32Array(values);
}

// A 16-bit RGBA PNG: IHDR, the IDAT stream inflated, each row unfiltered
// (types 0 to 4 with 8 bytes per pixel), samples big-endian.
export function decodePng16(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const signature = [137, 80, 78, 71, 13, 10, 26, 10];
  if (!signature.every((b, i) => bytes[i] === b)) throw new Error('not a PNG');
  let width = 0, height = 0;
  const idat = [];
  for (let at = 8; at < bytes.length;) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = view.getUint32(at + 8);
      height = view.getUint32(at + 12);
      if (data[8] !== 16 || data[9] !== 6 || data[12] !== 0) throw new Error('not 16-bit RGBA without interlace');
    } else if (type === 'IDAT') {
      idat.push(data);
    } else if (type === 'gAMA' || type === 'sRGB' || type === 'iCCP') {
      throw new Error(`a colour chunk ${type} in a data texture`);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = 8 * width;
  const out = new Uint8Array(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= 8 ? out[y * stride + x - 8] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= 8 && y > 0 ? out[(y - 1) * stride + x - 8] : 0;
      let p = 0;
      if (filter === 1) p = a;
      else if (filter === 2) p = b;
      else if (filter === 3) p = (a + b) >> 1;
      else if (filter === 4) {
        const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else if (filter !== 0) throw new Error(`filter ${filter}`);
      out[y * stride + x] = (row[x] + p) & 0xFF;
    }
  }
  const values = new Uint16Array(4 * width * height);
  for (let i = 0; i < values.length; i++) values[i] = (out[2 * i] << 8) | out[2 * i + 1];
  return { width, height, data: values };
}

// The spacing of half floats at |value|.
export function halfSpacing(value) {
  const magnitude = Math.abs(value);
  return magnitude < 2 ** -14 ? 2 ** -24 : 2 ** (Math.floor(Math.log2(magnitude)) - 10);
}
// One float32 step at |value|.
export function floatStep(value) {
  const magnitude = Math.max(Math.abs(value), 2 ** -126);
  return 2 ** (Math.floor(Math.log2(magnitude)) - 23);
}

function arrayBufferOf(bytes) {
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
}

// Every check of every sidecar; the problems found, as lines.
async function main() {
  const threeRoot = join(resolve(options.three), 'node_modules', 'three');
  const THREE = await import(pathToFileURL(join(threeRoot, 'build', 'three.module.js')).href);
  const { GLTFLoader } = await import(pathToFileURL(join(threeRoot, 'examples/jsm/loaders/GLTFLoader.js')).href);
  const { EXRLoader } = await import(pathToFileURL(join(threeRoot, 'examples/jsm/loaders/EXRLoader.js')).href);
  const validator = createRequire(join(resolve(options.validator), 'package.json'))('gltf-validator');
  const cache = readPc2(options.cache);
  const problems = [];
  for (const sidecarPath of options.sidecars) {
    const folder = dirname(resolve(sidecarPath));
    const vat = JSON.parse(readFileSync(sidecarPath, 'utf8'));
    const keys = ['format', 'version', 'mesh', 'position_texture', 'encoding', 'frames', 'fps', 'start_time',
                  'points', 'width', 'height', 'rows_per_frame', 'min', 'max', 'space', 'os-remap'];
    if (JSON.stringify(Object.keys(vat).slice(0, keys.length)) !== JSON.stringify(keys)) {
      problems.push(`${sidecarPath}: keys ${Object.keys(vat)}`);
    }
    if (vat.points !== cache.points || vat.frames !== cache.samples) problems.push(`${sidecarPath}: counts`);
    const rest = options.mesh ? readObjPositions(options.mesh) : cache.positions.subarray(0, 3 * cache.points);
    const { width, height, rows_per_frame: rows } = vat;

    // 1 and 2: the mesh.
    const meshBytes = readFileSync(join(folder, vat.mesh));
    const report = await validator.validateBytes(new Uint8Array(meshBytes), { uri: vat.mesh, maxIssues: 0 });
    process.stdout.write(`${vat.mesh}: validator ${report.validatorVersion}: ${report.issues.numErrors} errors, ` +
                         `${report.issues.numWarnings} warnings\n`);
    for (const m of report.issues.messages) {
      if (m.severity <= 1) problems.push(`${vat.mesh}: ${m.code} ${m.message} at ${m.pointer}`);
    }
    const gltf = await new Promise((ok, bad) => new GLTFLoader().parse(arrayBufferOf(meshBytes), '', ok, bad));
    let geometry = null;
    gltf.scene.traverse((node) => { if (node.geometry) geometry = node.geometry; });
    const position = geometry.attributes.position;
    const uv1 = geometry.attributes.uv1;
    if (!uv1) {
      problems.push(`${vat.mesh}: no TEXCOORD_1`);
      continue;
    }
    for (let v = 0; v < position.count; v++) {
      const column = Math.floor(uv1.getX(v) * width);
      const row = Math.floor(uv1.getY(v) * height);
      const point = row * width + column;
      const centre = [Math.fround((column + 0.5) / width), Math.fround((row + 0.5) / height)];
      if (row >= rows || point >= cache.points || uv1.getX(v) !== centre[0] || uv1.getY(v) !== centre[1] ||
          (v < cache.points && point !== v)) {
        problems.push(`${vat.mesh}: vertex ${v}: TEXCOORD_1 (${uv1.getX(v)}, ${uv1.getY(v)})`);
        break;
      }
      for (let c = 0; c < 3; c++) {
        if (position.getComponent(v, c) !== rest[3 * point + c]) {
          problems.push(`${vat.mesh}: vertex ${v} is not its point ${point}'s rest position`);
          break;
        }
      }
    }

    // 3: the texture, every sample of every point.
    const textureBytes = readFileSync(join(folder, vat.position_texture));
    let texel;   // (x, file row) -> [r, g, b, a] as the client holds it
    let decode;  // (texel, axis) -> the offset
    let bound;   // axis -> the largest error allowed beyond the float32 rounding of the offset
    if (vat.encoding === 'remap16') {
      const png = decodePng16(new Uint8Array(textureBytes));
      if (png.width !== width || png.height !== height) problems.push(`${vat.position_texture}: size`);
      texel = (x, y) => png.data.subarray(4 * (y * width + x), 4 * (y * width + x) + 4);
      decode = (t, c) => vat.min[c] + (t[c] / 65535) * (vat.max[c] - vat.min[c]);
      bound = (c) => (vat.max[c] - vat.min[c]) / 65535 / 2;
    } else {
      const exr = new EXRLoader().setDataType(THREE.FloatType).parse(arrayBufferOf(textureBytes));
      if (exr.width !== width || exr.height !== height) problems.push(`${vat.position_texture}: size`);
      texel = (x, y) => {
        const r = options.flip ? height - 1 - y : y;
        return exr.data.subarray(4 * (r * width + x), 4 * (r * width + x) + 4);
      };
      decode = (t, c) => t[c];
      const largest = Math.max(...vat.min.map(Math.abs), ...vat.max.map(Math.abs));
      bound = () => (vat.encoding === 'half' ? halfSpacing(largest) / 2 : 1e-6);
    }
    let worst = 0;
    let worstRatio = 0;
    let first = null;
    for (let k = 0; k < cache.samples && !first; k++) {
      for (let p = 0; p < cache.points && !first; p++) {
        const t = texel(p % width, k * rows + Math.floor(p / width));
        if (t[3] !== (vat.encoding === 'remap16' ? 65535 : 1)) first = `sample ${k} point ${p}: alpha ${t[3]}`;
        for (let c = 0; c < 3 && !first; c++) {
          let want = cache.positions[3 * (k * cache.points + p) + c];
          if (options.tamper && k === cache.samples - 1 && p === 7 && c === 1) want += 1e-3;
          const offset = decode(t, c);
          const got = rest[3 * p + c] + offset;
          const error = Math.abs(got - want);
          // The offsets are float32 differences sample - rest: one rounding more.
          const allowed = bound(c) + floatStep(Math.max(Math.abs(want), Math.abs(offset)));
          worst = Math.max(worst, error);
          worstRatio = Math.max(worstRatio, error / allowed);
          if (!(error <= allowed)) first = `sample ${k} point ${p} axis ${c}: ${got}, the cache has ${want}`;
        }
      }
    }
    process.stdout.write(`${vat.position_texture} (${vat.encoding}, ${width} x ${height}, ${rows} rows per ` +
                         `frame): largest error ${worst.toExponential(2)} m, ${(100 * worstRatio).toFixed(1)}% ` +
                         `of the bound\n`);
    if (first) problems.push(`${vat.position_texture}: ${first}`);
  }
  return problems;
}
