// Plays a glTF file Ovrel wrote with quantization, meshopt compression or
// fewer morph targets in real clients and holds it to the cache it came from:
//   1. the Khronos glTF validator: no error and no warning;
//   2. three.js: GLTFLoader with MeshoptDecoder (three's own
//      examples/jsm/libs/meshopt_decoder.module.js) loads it, an
//      AnimationMixer plays its clip once, and at every original sample time
//      the morphed positions (base + sum of influence * target, normalized
//      attributes as three.js reads them, then the node's transform) are
//      compared with the reference cache's sample.
//
// node encoded_probe.mjs --three DIR --validator DIR --file F.glb --reference R.pc2 --fps N
//                        [--half-step] [--max-error D] [--max-targets K]
//
// R.pc2 holds the samples in glTF's space (Y up); sample k plays at
// k * sampleRate / N seconds (key 0 at 0 s). --half-step: every coordinate
// within half the file's quantization step (its node scale / 32767);
// --max-error: every point within D; --max-targets: at most K targets and
// fewer than the samples. Exit 0 when everything holds, 1 when not, 2 on a
// usage or load error.
import { readFileSync } from 'node:fs';
import { join, resolve, dirname, basename } from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

function fail(message) {
  process.stderr.write(`encoded_probe: ${message}\n`);
  process.exit(2);
}

const args = process.argv.slice(2);
const opt = { halfStep: false };
for (let i = 0; i < args.length; i++) {
  const a = args[i];
  if (a === '--three') opt.three = args[++i];
  else if (a === '--validator') opt.validator = args[++i];
  else if (a === '--file') opt.file = args[++i];
  else if (a === '--reference') opt.reference = args[++i];
  else if (a === '--fps') opt.fps = Number(args[++i]);
  else if (a === '--half-step') opt.halfStep = true;
  else if (a === '--max-error') opt.maxError = Number(args[++i]);
  else if (a === '--max-targets') opt.maxTargets = Number(args[++i]);
  else fail(`unknown argument ${a}`);
}
if (!opt.three || !opt.validator || !opt.file || !opt.reference || !(opt.fps > 0)) {
  fail('usage: --three DIR --validator DIR --file F --reference R.pc2 --fps N [...]');
}

globalThis.ProgressEvent ??= class ProgressEvent extends Event {
  constructor(type, init = {}) {
    super(type);
    Object.assign(this, init);
  }
};
const threeRoot = join(resolve(opt.three), 'node_modules', 'three');
const THREE = await import(pathToFileURL(join(threeRoot, 'build', 'three.module.js')).href);
const { GLTFLoader } = await import(pathToFileURL(join(threeRoot, 'examples', 'jsm', 'loaders', 'GLTFLoader.js')).href);
const { MeshoptDecoder } = await import(
  pathToFileURL(join(threeRoot, 'examples', 'jsm', 'libs', 'meshopt_decoder.module.js')).href);
const validator = createRequire(join(resolve(opt.validator), 'package.json'))('gltf-validator');

const problems = [];
const bytes = readFileSync(opt.file);
const folder = dirname(resolve(opt.file));

// 1. The validator.
const report = await validator.validateBytes(new Uint8Array(bytes), {
  uri: basename(opt.file),
  maxIssues: 0,
  externalResourceFunction: (uri) => Promise.resolve(new Uint8Array(readFileSync(join(folder, decodeURIComponent(uri))))),
});
const issues = report.issues;
process.stdout.write(`${opt.file}: validator ${report.validatorVersion}: ${issues.numErrors} errors, ` +
  `${issues.numWarnings} warnings, ${issues.numInfos} infos\n`);
for (const m of issues.messages) {
  if (m.severity <= 1) problems.push(`validator ${m.code} at ${m.pointer ?? ''}: ${m.message}`);
}

// The reference: PC2 samples in glTF's space.
const ref = readFileSync(opt.reference);
const points = ref.readUInt32LE(16);
const sampleRate = ref.readFloatLE(24);
const samples = ref.readUInt32LE(28);
const want = (k, i) => ref.readFloatLE(32 + 4 * (3 * points * k + i));

// 2. three.js.
await MeshoptDecoder.ready;
const manager = new THREE.LoadingManager();
manager.setURLModifier((url) => {
  if (url.startsWith('data:')) return url;
  const file = join(folder, decodeURIComponent(url.replace(/^.*\//, '')));
  return 'data:application/octet-stream;base64,' + readFileSync(file).toString('base64');
});
const loader = new GLTFLoader(manager);
loader.setMeshoptDecoder(MeshoptDecoder);
let gltf;
try {
  gltf = await loader.parseAsync(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength), '');
} catch (error) {
  fail(`GLTFLoader cannot load ${opt.file}: ${error.message}`);
}
let mesh = null;
gltf.scene.traverse((o) => { if ((o.isMesh || o.isPoints) && mesh === null) mesh = o; });
if (mesh === null) fail(`${opt.file}: no mesh`);
gltf.scene.updateMatrixWorld(true);
const geometry = mesh.geometry;
const base = geometry.attributes.position;
const targets = geometry.morphAttributes.position;
const normals = geometry.morphAttributes.normal;
if (!geometry.attributes.normal || !normals || normals.length !== targets.length) {
  problems.push('no NORMAL in the base and every target');
}
if (opt.maxTargets !== undefined && !(targets.length <= opt.maxTargets && targets.length < samples)) {
  problems.push(`${targets.length} targets for ${samples} samples, at most ${opt.maxTargets} asked`);
}
// The quantization step: the node's uniform scale over 32767 (normalized SHORTs).
const step = base.normalized ? mesh.scale.x / 32767 : 0;
if (opt.halfStep && step === 0) problems.push('not quantized');

const mixer = new THREE.AnimationMixer(gltf.scene);
const action = mixer.clipAction(gltf.animations[0]);
action.setLoop(THREE.LoopOnce, 1);
action.clampWhenFinished = true;
action.play();
const matrix = mesh.matrixWorld;
let extent = 0;
for (let i = 0; i < 3 * points; i++) extent = Math.max(extent, Math.abs(want(0, i)));
// three.js blends and transforms in float32: a few rounding steps of the extent.
const eps = 8 * 1.2e-7 * Math.max(1, extent);
let largestComponent = 0;
let largestDistance = 0;
const v = new THREE.Vector3();
for (let k = 0; k < samples; k++) {
  mixer.setTime((k * sampleRate) / opt.fps);
  const influences = mesh.morphTargetInfluences;
  for (let p = 0; p < points; p++) {
    v.set(base.getX(p), base.getY(p), base.getZ(p));
    influences.forEach((w, t) => {
      if (w !== 0) v.add(new THREE.Vector3(targets[t].getX(p), targets[t].getY(p), targets[t].getZ(p)).multiplyScalar(w));
    });
    v.applyMatrix4(matrix);
    const d = [v.x - want(k, 3 * p), v.y - want(k, 3 * p + 1), v.z - want(k, 3 * p + 2)];
    const component = Math.max(...d.map(Math.abs));
    const distance = Math.hypot(...d);
    largestComponent = Math.max(largestComponent, component);
    largestDistance = Math.max(largestDistance, distance);
    if (opt.halfStep && component > step / 2 + eps && problems.length < 10) {
      problems.push(`sample ${k} point ${p}: ${component} off in an axis, half a step is ${step / 2}`);
    }
    if (opt.maxError !== undefined && distance > opt.maxError + eps && problems.length < 10) {
      problems.push(`sample ${k} point ${p}: ${distance} away, --max-error is ${opt.maxError}`);
    }
  }
}
process.stdout.write(`${opt.file}: three.js r${THREE.REVISION}: ${targets.length} targets for ${samples} samples, ` +
  `step ${step}, largest ${largestComponent} in an axis, ${largestDistance} in distance\n`);
if (problems.length > 0) {
  process.stderr.write(`encoded_probe: ${opt.file}: ${problems.length} problems:\n`);
  for (const line of problems) process.stderr.write(`  ${line}\n`);
  process.exit(1);
}
