// Checks glTF files Ovrel wrote with two real clients:
//   1. the Khronos glTF validator: no error and no warning;
//   2. three.js: GLTFLoader loads the file, an AnimationMixer plays its clip
//      once, and at every key time and halfway between two keys the morphed
//      positions (base + sum of influence * target, as three.js applies
//      relative morph targets) match the manifest: the sample at a key, the
//      average of the two samples halfway.
//
// node gltf_probe.mjs --three DIR --validator DIR MANIFEST.json
//
// DIRs are npm prefixes holding node_modules/three and
// node_modules/gltf-validator. The manifest (written by write_gltf_cases)
// lists the files beside it. Exit 0 when everything matches, 1 on a
// mismatch, 2 on a usage or load error.
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

function fail(message) {
  process.stderr.write(`gltf_probe: ${message}\n`);
  process.exit(2);
}

const args = process.argv.slice(2);
let threeDir = null;
let validatorDir = null;
let manifestPath = null;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--three') threeDir = args[++i];
  else if (args[i] === '--validator') validatorDir = args[++i];
  else if (args[i].startsWith('--')) fail(`unknown option ${args[i]}`);
  else manifestPath = args[i];
}
if (!threeDir || !validatorDir || !manifestPath) fail('usage: --three DIR --validator DIR MANIFEST.json');

// three's FileLoader reports progress with the browser's ProgressEvent, which
// Node lacks.
globalThis.ProgressEvent ??= class ProgressEvent extends Event {
  constructor(type, init = {}) {
    super(type);
    Object.assign(this, init);
  }
};

const threeRoot = join(resolve(threeDir), 'node_modules', 'three');
const THREE = await import(pathToFileURL(join(threeRoot, 'build', 'three.module.js')).href);
const { GLTFLoader } = await import(pathToFileURL(join(threeRoot, 'examples', 'jsm', 'loaders', 'GLTFLoader.js')).href);
const require = createRequire(join(resolve(validatorDir), 'package.json'));
const validator = require('gltf-validator');

const folder = dirname(resolve(manifestPath));
const manifest = JSON.parse(readFileSync(manifestPath, 'utf8'));
const problems = [];

// Halfway values are averages of two floats and three.js blends in float32:
// allow a few float32 rounding steps of the magnitudes involved.
function close(got, want, scale) {
  return Math.abs(got - want) <= 4 * 1.2e-7 * Math.max(1, Math.abs(scale));
}

function arrayBufferOf(bytes) {
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
}

for (const c of manifest) {
  const path = join(folder, c.file);
  const bytes = readFileSync(path);

  // 1. The validator.
  const report = await validator.validateBytes(new Uint8Array(bytes), {
    uri: c.file,
    maxIssues: 0,
    externalResourceFunction: (uri) =>
      Promise.resolve(new Uint8Array(readFileSync(join(folder, decodeURIComponent(uri))))),
  });
  const issues = report.issues;
  process.stdout.write(`${c.file}: validator ${report.validatorVersion}: ${issues.numErrors} errors, ` +
    `${issues.numWarnings} warnings, ${issues.numInfos} infos, ${issues.numHints} hints\n`);
  for (const m of issues.messages) {
    if (m.severity > 1) process.stdout.write(`  ${m.code} at ${m.pointer ?? ''}: ${m.message}\n`);
    if (m.severity <= 1) problems.push(`${c.file}: validator ${m.code} at ${m.pointer ?? ''}: ${m.message}`);
  }

  // 2. three.js.
  const manager = new THREE.LoadingManager();
  // Node's fetch reads data: URLs but no files: hand the .bin over as one.
  manager.setURLModifier((url) => {
    if (url.startsWith('data:')) return url;
    const file = join(folder, decodeURIComponent(url.replace(/^.*\//, '')));
    return 'data:application/octet-stream;base64,' + readFileSync(file).toString('base64');
  });
  let gltf;
  try {
    gltf = await new GLTFLoader(manager).parseAsync(arrayBufferOf(bytes), '');
  } catch (error) {
    fail(`GLTFLoader cannot load ${c.file}: ${error.message}`);
  }
  let object = null;
  gltf.scene.traverse((o) => { if ((o.isMesh || o.isPoints) && object === null) object = o; });
  if (object === null) { problems.push(`${c.file}: no mesh`); continue; }
  // three.js makes names unique ("cloth", "cloth_1") and usable in track
  // paths (spaces become _).
  const wantName = THREE.PropertyBinding.sanitizeNodeName(c.name);
  if (!new RegExp(`^${wantName}(_\\d+)?$`).test(object.name)) {
    problems.push(`${c.file}: object name ${object.name}, expected ${wantName}`);
  }
  if ((c.mode === 'points') !== (object.isPoints === true)) problems.push(`${c.file}: drawn as ${object.type}`);
  const geometry = object.geometry;
  const basePositions = geometry.attributes.position.array;
  const targets = geometry.morphAttributes.position;
  const samples = c.samples.length;
  if (!geometry.morphTargetsRelative) problems.push(`${c.file}: morph targets not relative`);
  if (!targets || targets.length !== samples) {
    problems.push(`${c.file}: ${targets ? targets.length : 0} morph targets, expected ${samples}`);
    continue;
  }
  const names = Object.keys(object.morphTargetDictionary);
  if (names.length !== samples || names[0] !== 'sample_0') problems.push(`${c.file}: target names ${names.slice(0, 3)}`);
  if (gltf.animations.length !== 1) { problems.push(`${c.file}: ${gltf.animations.length} clips`); continue; }
  const clip = gltf.animations[0];
  const track = clip.tracks[0];
  if (clip.tracks.length !== 1 || !track.name.endsWith('.morphTargetInfluences')) {
    problems.push(`${c.file}: tracks ${clip.tracks.map((t) => t.name)}`);
  }
  if (track.times.length !== samples || track.values.length !== samples * samples) {
    problems.push(`${c.file}: ${track.times.length} keys of ${track.values.length} values`);
  }
  c.times.forEach((t, k) => {
    if (track.times[k] !== t) problems.push(`${c.file}: key ${k} at ${track.times[k]}, expected ${t}`);
  });

  const mixer = new THREE.AnimationMixer(gltf.scene);
  const action = mixer.clipAction(clip);
  action.setLoop(THREE.LoopOnce, 1);
  action.clampWhenFinished = true;
  action.play();
  const vertices = basePositions.length / 3;
  const morphed = (i) => {
    let v = basePositions[i];
    object.morphTargetInfluences.forEach((w, t) => { if (w !== 0) v += w * targets[t].array[i]; });
    return v;
  };
  const check = (time, want, label) => {
    mixer.setTime(time);
    let bad = 0;
    for (let i = 0; i < 3 * c.points; i++) {
      const got = morphed(i);
      if (!close(got, want(i), Math.max(Math.abs(c.base[i]), Math.abs(want(i))))) {
        if (bad++ < 3) problems.push(`${c.file}: ${label} point ${Math.floor(i / 3)} ${'xyz'[i % 3]}: ${got}, expected ${want(i)}`);
      }
    }
    // A seam vertex moves with the point it was split from (same base).
    for (let v = c.points; v < vertices; v++) {
      let point = -1;
      for (let p = 0; p < c.points && point < 0; p++) {
        if ([0, 1, 2].every((k) => basePositions[3 * p + k] === basePositions[3 * v + k])) point = p;
      }
      if (point < 0 || [0, 1, 2].some((k) => morphed(3 * v + k) !== morphed(3 * point + k))) {
        problems.push(`${c.file}: ${label} seam vertex ${v} does not follow its point`);
        break;
      }
    }
  };
  for (let k = 0; k < samples; k++) {
    check(c.times[k], (i) => c.samples[k][i], `key ${k}`);
    if (k + 1 < samples) {
      check((c.times[k] + c.times[k + 1]) / 2, (i) => (c.samples[k][i] + c.samples[k + 1][i]) / 2, `halfway ${k}`);
    }
  }
  process.stdout.write(`${c.file}: three.js r${THREE.REVISION}: ${vertices} vertices (${vertices - c.points} for seams), ` +
    `${samples} targets, ${2 * samples - 1} times checked\n`);
}

if (problems.length > 0) {
  process.stderr.write(`gltf_probe: ${manifestPath}: ${problems.length} problems:\n`);
  for (const line of problems.slice(0, 20)) process.stderr.write(`  ${line}\n`);
  process.exit(1);
}
process.stdout.write(`gltf_probe: ${manifest.length} files match\n`);
