// Plays vertex animation textures Ovrel wrote in a page of headless Chromium
// (Debian's chromium through npm playwright-core, WebGL2 on SwiftShader):
// three.js loads the mesh (GLTFLoader) and the texture (EXRLoader; a 16-bit
// PNG through vat_probe.mjs's decoder, since the browser's own keeps 8 bits),
// and the reference vertex shader of docs/pipelines.md (the GLSL block that
// starts with "// vat-reference", taken from the file as it is) moves every
// vertex. Each vertex is drawn as one point into its own texel of a float
// render target, whose pixels are read back: at every frame's time the
// cache's sample, halfway between two frames the average of the two, within
// the encoding's bound (vat_probe.mjs) plus four float32 steps of the GPU's
// arithmetic at the largest magnitude involved (rest, offsets, bounds).
//
// node vat_page.mjs --three DIR --playwright DIR --chromium PATH --docs PIPELINES.md
//                   --cache CACHE.pc2 [--mesh BASE.obj] [--tamper] SIDECAR.vat.json...
//
// --tamper moves one expected position by 1e-3 (the check must then fail).
// Exit 0 when every position matches, 1 on a mismatch, 2 on a usage or load error.
import { readFileSync } from 'node:fs';
import { dirname, extname, join, resolve } from 'node:path';
import { createRequire } from 'node:module';
import { decodePng16, floatStep, halfSpacing, readObjPositions, readPc2 } from './vat_probe.mjs';

function fail(message) {
  process.stderr.write(`vat_page: ${message}\n`);
  process.exit(2);
}

const args = process.argv.slice(2);
const options = { sidecars: [], tamper: false };
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--three') options.three = args[++i];
  else if (args[i] === '--playwright') options.playwright = args[++i];
  else if (args[i] === '--chromium') options.chromium = args[++i];
  else if (args[i] === '--docs') options.docs = args[++i];
  else if (args[i] === '--cache') options.cache = args[++i];
  else if (args[i] === '--mesh') options.mesh = args[++i];
  else if (args[i] === '--tamper') options.tamper = true;
  else if (args[i].startsWith('--')) fail(`unknown option ${args[i]}`);
  else options.sidecars.push(args[i]);
}
for (const need of ['three', 'playwright', 'chromium', 'docs', 'cache']) {
  if (!options[need]) fail(`--${need} is missing`);
}
if (options.sidecars.length === 0) fail('no SIDECAR given');

// The reference shader, as the docs give it.
const docs = readFileSync(options.docs, 'utf8');
const blocks = [...docs.matchAll(/```glsl\n([\s\S]*?)```/g)].map((m) => m[1]);
const shader = blocks.find((b) => b.startsWith('// vat-reference'));
if (!shader) fail(`${options.docs} has no glsl block starting with "// vat-reference"`);

const threeRoot = join(resolve(options.three), 'node_modules', 'three');
const { chromium } = createRequire(join(resolve(options.playwright), 'package.json'))('playwright-core');

const page = `<!doctype html><html><body>
<script type="importmap">{"imports": {"three": "/three/build/three.module.js", "three/addons/": "/three/examples/jsm/"}}</script>
<script type="module">
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
import { EXRLoader } from 'three/addons/loaders/EXRLoader.js';

// Draws every vertex of the mesh at each of the times and reads back its
// position; the point each vertex plays (from its TEXCOORD_1).
window.playVat = async ({ sidecar, shader, times, png }) => {
  const vat = await (await fetch('/files/' + sidecar)).json();
  const gltf = await new GLTFLoader().loadAsync('/files/' + vat.mesh);
  let mesh = null;
  gltf.scene.traverse((node) => { if (node.geometry) mesh = node.geometry; });
  const geometry = mesh.index ? mesh.toNonIndexed() : mesh;
  let texture;
  if (vat.encoding === 'remap16') {
    // As an engine holds a 16-bit texture: each value 0..1.
    const values = new Float32Array(png.length);
    for (let i = 0; i < png.length; i++) values[i] = png[i] / 65535;
    texture = new THREE.DataTexture(values, vat.width, vat.height, THREE.RGBAFormat, THREE.FloatType);
  } else {
    texture = await new EXRLoader().setDataType(THREE.FloatType).loadAsync('/files/' + vat.position_texture);
  }
  texture.minFilter = texture.magFilter = THREE.NearestFilter;
  texture.generateMipmaps = false;
  texture.colorSpace = THREE.NoColorSpace;
  texture.flipY = false;
  texture.needsUpdate = true;

  const count = geometry.attributes.position.count;
  const width = Math.min(count, 1024);
  const height = Math.ceil(count / width);
  const material = new THREE.RawShaderMaterial({
    glslVersion: THREE.GLSL3,
    uniforms: {
      vatPositions: { value: texture },
      vatFrames: { value: vat.frames },
      vatFps: { value: vat.fps },
      vatStartTime: { value: vat.start_time },
      vatRowsPerFrame: { value: vat.rows_per_frame },
      vatMin: { value: new THREE.Vector3(...vat.min) },
      vatMax: { value: new THREE.Vector3(...vat.max) },
      vatRemap16: { value: vat.encoding === 'remap16' },
      vatLastRowFirst: { value: vat.encoding !== 'remap16' },  // EXRLoader's row order
      seconds: { value: 0 },
      targetSize: { value: new THREE.Vector2(width, height) },
    },
    vertexShader: 'precision highp float;\\nprecision highp int;\\nprecision highp sampler2D;\\n' + shader + \`
      in vec3 position;
      in vec2 uv1;
      uniform float seconds;
      uniform vec2 targetSize;
      out vec3 played;
      void main() {
        played = vatPosition(position, uv1, seconds);
        int w = int(targetSize.x);
        vec2 pixel = vec2(float(gl_VertexID % w), float(gl_VertexID / w)) + 0.5;
        gl_Position = vec4(pixel / targetSize * 2.0 - 1.0, 0.0, 1.0);
        gl_PointSize = 1.0;
      }\`,
    fragmentShader: \`precision highp float;
      in vec3 played;
      out vec4 color;
      void main() { color = vec4(played, 1.0); }\`,
  });
  const renderer = new THREE.WebGLRenderer({ antialias: false });
  const target = new THREE.WebGLRenderTarget(width, height, { type: THREE.FloatType, format: THREE.RGBAFormat,
    minFilter: THREE.NearestFilter, magFilter: THREE.NearestFilter, depthBuffer: false });
  const scene = new THREE.Scene();
  const points = new THREE.Points(geometry, material);
  points.frustumCulled = false;
  scene.add(points);
  const camera = new THREE.Camera();
  const uv1 = geometry.attributes.uv1;
  const pointOf = [];
  for (let v = 0; v < count; v++) {
    pointOf.push(Math.floor(uv1.getY(v) * vat.height) * vat.width + Math.floor(uv1.getX(v) * vat.width));
  }
  const frames = [];
  const pixels = new Float32Array(4 * width * height);
  for (const t of times) {
    material.uniforms.seconds.value = t;
    renderer.setRenderTarget(target);
    renderer.setClearColor(0x000000, 0);
    renderer.clear();
    renderer.render(scene, camera);
    renderer.readRenderTargetPixels(target, 0, 0, width, height, pixels);
    const played = [];
    for (let v = 0; v < count; v++) {
      if (pixels[4 * v + 3] !== 1) throw new Error('vertex ' + v + ' was not drawn');
      played.push(pixels[4 * v], pixels[4 * v + 1], pixels[4 * v + 2]);
    }
    frames.push(played);
  }
  return { pointOf, frames, renderer: renderer.getContext().getParameter(renderer.getContext().VERSION) };
};
window.ready = true;
</script></body></html>`;

const types = { '.js': 'text/javascript', '.json': 'application/json', '.glb': 'model/gltf-binary',
                '.exr': 'application/octet-stream', '.png': 'image/png', '.html': 'text/html' };
const browser = await chromium.launch({
  executablePath: options.chromium,
  headless: true,
  args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist',
         ...(process.geteuid && process.geteuid() === 0 ? ['--no-sandbox'] : [])],
});
const problems = [];
try {
  const cache = readPc2(options.cache);
  const rest = options.mesh ? readObjPositions(options.mesh) : cache.positions.subarray(0, 3 * cache.points);
  for (const sidecarPath of options.sidecars) {
    const folder = dirname(resolve(sidecarPath));
    const context = await browser.newContext();
    const tab = await context.newPage();
    const errors = [];
    tab.on('pageerror', (e) => errors.push(String(e)));
    await tab.route('http://vat.test/**', async (route) => {
      const path = new URL(route.request().url()).pathname;
      let body = null;
      if (path === '/page.html') body = page;
      else if (path.startsWith('/three/')) body = readFileSync(join(threeRoot, path.slice(7)));
      else if (path.startsWith('/files/')) body = readFileSync(join(folder, decodeURIComponent(path.slice(7))));
      if (body === null) return route.fulfill({ status: 404 });
      return route.fulfill({ status: 200, body, contentType: types[extname(path)] ?? 'application/octet-stream' });
    });
    await tab.goto('http://vat.test/page.html');
    await tab.waitForFunction(() => window.ready === true, null, { timeout: 60000 });
    const vat = JSON.parse(readFileSync(sidecarPath, 'utf8'));
    // Every frame's time, and halfway between two frames.
    const times = [];
    const wanted = [];  // [sample, weight of the next sample]
    for (let k = 0; k < vat.frames; k++) {
      times.push(vat.start_time + k / vat.fps);
      wanted.push([k, 0]);
      if (k + 1 < vat.frames) {
        times.push(vat.start_time + (k + 0.5) / vat.fps);
        wanted.push([k, 0.5]);
      }
    }
    const png = vat.encoding === 'remap16'
      ? Array.from(decodePng16(new Uint8Array(readFileSync(join(folder, vat.position_texture)))).data) : null;
    const result = await tab.evaluate((input) => window.playVat(input),
                                      { sidecar: sidecarPath.split('/').pop(), shader, times, png });
    if (errors.length) throw new Error(errors.join('; '));
    const largest = Math.max(...vat.min.map(Math.abs), ...vat.max.map(Math.abs));
    const bound = (c) => (vat.encoding === 'remap16' ? (vat.max[c] - vat.min[c]) / 65535 / 2
                          : vat.encoding === 'half' ? halfSpacing(largest) / 2 : 1e-6);
    let worst = 0;
    let first = null;
    for (let i = 0; i < times.length && !first; i++) {
      const [k, weight] = wanted[i];
      const played = result.frames[i];
      for (let v = 0; v < result.pointOf.length && !first; v++) {
        const p = result.pointOf[v];
        for (let c = 0; c < 3 && !first; c++) {
          const a = cache.positions[3 * (k * cache.points + p) + c];
          const b = weight === 0 ? a : cache.positions[3 * ((k + 1) * cache.points + p) + c];
          let want = a + weight * (b - a);
          if (options.tamper && i === times.length - 1 && v === 7 && c === 1) want += 1e-3;
          const got = played[3 * v + c];
          // The GPU's float32 steps: the rest position, the offsets, the remap's bounds and the sum.
          const magnitude = Math.max(Math.abs(want), Math.abs(rest[3 * p + c]), Math.abs(a - rest[3 * p + c]),
                                     Math.abs(b - rest[3 * p + c]), Math.abs(vat.min[c]), Math.abs(vat.max[c]));
          const error = Math.abs(got - want);
          worst = Math.max(worst, error);
          if (!(error <= bound(c) + 4 * floatStep(magnitude))) {
            first = `${times[i]} s: vertex ${v} (point ${p}) axis ${c}: ${got}, expected ${want}`;
          }
        }
      }
    }
    process.stdout.write(`${sidecarPath} in ${result.renderer}: ${result.pointOf.length} vertices at ` +
                         `${times.length} times, largest error ${worst.toExponential(2)} m\n`);
    if (first) problems.push(`${sidecarPath}: ${first}`);
    await context.close();
  }
} catch (error) {
  await browser.close();
  fail(String(error && error.stack ? error.stack : error));
}
await browser.close();
for (const problem of problems) process.stdout.write(`MISMATCH ${problem}\n`);
process.exit(problems.length === 0 ? 0 : 1);
