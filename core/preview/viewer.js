// The player of a preview page written by WritePreview (core/src/preview_page.cpp).
// esbuild bundles it with three.js into one script at build time; the page
// carries that script and its data, so it opens from disk with no network.
//
// The page's data, in <script> elements the C++ writer fills:
//   #ovrel-meta       JSON: title, points, samples shown, samples written,
//                     the frame of every shown sample, the second at which
//                     each starts and the seconds the last one plays for,
//                     the bounds of every shown position, the
//                     receiving side's axes (where each of its axes points in
//                     three.js's Y-up right-handed frame), its up axis
//   #ovrel-positions  base64 of little-endian float32: samples x points x 3,
//                     already in three.js's frame (an exact signed permutation
//                     of the positions as the receiving side reads them)
//   #ovrel-indices    base64 of little-endian uint32 triangle corners (point
//                     indices), empty for a point cloud
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';

function decode(id, Type) {
  const text = document.getElementById(id).textContent.trim();
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return new Type(bytes.buffer, 0, bytes.length / Type.BYTES_PER_ELEMENT);
}

// A text label that always faces the camera, `height` world units tall.
function label(text, color, height) {
  const canvas = document.createElement('canvas');
  canvas.width = 256;
  canvas.height = 64;
  const context = canvas.getContext('2d');
  context.font = 'bold 44px sans-serif';
  context.fillStyle = color;
  context.textAlign = 'center';
  context.textBaseline = 'middle';
  context.fillText(text, 128, 32);
  const texture = new THREE.CanvasTexture(canvas);
  texture.colorSpace = THREE.SRGBColorSpace;
  const sprite = new THREE.Sprite(new THREE.SpriteMaterial({ map: texture, depthTest: false, transparent: true }));
  sprite.scale.set(height * 4, height, 1);
  sprite.renderOrder = 2;
  return sprite;
}

function start() {
  const meta = JSON.parse(document.getElementById('ovrel-meta').textContent);
  const positions = decode('ovrel-positions', Float32Array);
  const indices = decode('ovrel-indices', Uint32Array);
  const points = meta.points;
  const count = meta.frames.length;
  const status = document.getElementById('status');

  const canvas = document.getElementById('view');
  let renderer;
  try {
    renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
  } catch (error) {
    status.textContent = 'This browser cannot draw WebGL: ' + error.message;
    console.error('ovrel preview: no WebGL', error);
    return;
  }
  renderer.setPixelRatio(window.devicePixelRatio);
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0x1e2228);

  // Framing by the positions' own extent over every shown sample: a
  // morphed geometry's computeBoundingBox would add up the samples instead.
  const min = new THREE.Vector3().fromArray(meta.bounds.min);
  const max = new THREE.Vector3().fromArray(meta.bounds.max);
  const center = min.clone().add(max).multiplyScalar(0.5);
  const radius = Math.max(min.distanceTo(max) * 0.5, 1e-6);

  const geometry = new THREE.BufferGeometry();
  const current = new Float32Array(points * 3);
  const attribute = new THREE.BufferAttribute(current, 3);
  attribute.setUsage(THREE.DynamicDrawUsage);
  geometry.setAttribute('position', attribute);
  geometry.boundingBox = new THREE.Box3(min.clone(), max.clone());
  geometry.boundingSphere = new THREE.Sphere(center.clone(), radius);
  if (indices.length > 0) {
    geometry.setIndex(new THREE.BufferAttribute(indices, 1));
    // Front faces light grey-blue, back faces red: a mirrored conversion turns
    // its faces inside out and shows red at once.
    const front = new THREE.Mesh(geometry, new THREE.MeshStandardMaterial({
      color: 0xb8c6da, flatShading: true, side: THREE.FrontSide, roughness: 0.7, metalness: 0.0 }));
    const back = new THREE.Mesh(geometry, new THREE.MeshStandardMaterial({
      color: 0xe0452f, flatShading: true, side: THREE.BackSide, roughness: 0.8, metalness: 0.0 }));
    front.frustumCulled = back.frustumCulled = false;
    scene.add(front, back);
  } else {
    const cloud = new THREE.Points(geometry, new THREE.PointsMaterial({
      color: 0xb8c6da, size: Math.max(2, Math.min(6, 4000 / Math.sqrt(points + 1))), sizeAttenuation: false }));
    cloud.frustumCulled = false;
    scene.add(cloud);
  }
  scene.add(new THREE.HemisphereLight(0xffffff, 0x40454f, 1.6));
  const sun = new THREE.DirectionalLight(0xffffff, 1.8);
  sun.position.set(0.5, 1.0, 0.8).multiplyScalar(radius * 4).add(center);
  sun.target.position.copy(center);
  scene.add(sun, sun.target);

  // The ground of the receiving side: its up axis is three's +Y, so its
  // ground plane through the origin is three's XZ plane.
  const reach = Math.max(Math.abs(min.x), Math.abs(max.x), Math.abs(min.z), Math.abs(max.z), radius);
  const step = Math.pow(10, Math.floor(Math.log10(reach / 2)));
  const half = Math.ceil(reach / step) * step;
  const grid = new THREE.GridHelper(half * 2, Math.round(half * 2 / step), 0x6b7380, 0x3a404a);
  scene.add(grid);

  // The receiving side's axes at its origin, each named as it calls it.
  const colors = { X: 0xe8554a, Y: 0x5cc26a, Z: 0x4f8ff0 };
  const length = radius * 0.6;
  for (const axis of meta.axes) {
    const direction = new THREE.Vector3().fromArray(axis.direction);
    const color = colors[axis.name];
    scene.add(new THREE.ArrowHelper(direction, new THREE.Vector3(), length, color, length * 0.18, length * 0.08));
    const tag = label(axis.name + (axis.name === meta.up ? ' up' : ''), '#' + color.toString(16).padStart(6, '0'),
                      length * 0.16);
    tag.position.copy(direction).multiplyScalar(length * 1.18);
    scene.add(tag);
  }

  const camera = new THREE.PerspectiveCamera(40, 1, radius / 100, radius * 100);
  const yaw = THREE.MathUtils.degToRad(35);
  const pitch = THREE.MathUtils.degToRad(20);
  const distance = radius / Math.sin(THREE.MathUtils.degToRad(20)) * 1.1;
  camera.position.set(Math.sin(yaw) * Math.cos(pitch), Math.sin(pitch), Math.cos(yaw) * Math.cos(pitch))
    .multiplyScalar(distance).add(center);
  const controls = new OrbitControls(camera, canvas);
  controls.target.copy(center);
  controls.update();

  const slider = document.getElementById('slider');
  const playButton = document.getElementById('play');
  const frameText = document.getElementById('frame');
  slider.max = String(count - 1);

  let shown = -1;
  let playing = count > 1;
  let clock = 0;  // seconds played since sample 0
  // Sample j plays from starts[j] until starts[j + 1]; the last one for one
  // mean interval before the loop starts again at sample 0.
  const period = meta.sampleSeconds;
  const starts = meta.starts;
  const loopLength = starts[count - 1] + period;
  function sampleAt(seconds) {
    let low = 0;
    let high = count - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (starts[middle] <= seconds) low = middle; else high = middle - 1;
    }
    return low;
  }

  function show(k) {
    k = Math.max(0, Math.min(count - 1, Math.floor(k)));
    if (k !== shown) {
      current.set(positions.subarray(k * points * 3, (k + 1) * points * 3));
      attribute.needsUpdate = true;
      shown = k;
    }
    slider.value = String(k);
    frameText.textContent = 'frame ' + meta.frames[k] + '  (sample ' + (meta.shownSamples[k] + 1) + ' of ' +
      meta.writtenSamples + ')';
  }

  function setPlaying(on) {
    playing = on && count > 1;
    playButton.textContent = playing ? 'Pause' : 'Play';
    clock = starts[Math.max(shown, 0)];
  }

  playButton.addEventListener('click', () => setPlaying(!playing));
  slider.addEventListener('input', () => {
    setPlaying(false);
    show(Number(slider.value));
  });

  function resize() {
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    if (canvas.width !== Math.floor(width * renderer.getPixelRatio()) ||
        canvas.height !== Math.floor(height * renderer.getPixelRatio())) {
      renderer.setSize(width, height, false);
      camera.aspect = width / Math.max(height, 1);
      camera.updateProjectionMatrix();
    }
  }

  let last = performance.now();
  function tick(now) {
    const seconds = (now - last) / 1000;
    last = now;
    if (playing) {
      // The last sample plays as long as the others before the loop wraps
      // (a loop at the last sample's own time would never show it).
      clock = (clock + seconds) % loopLength;
      show(sampleAt(clock));
    }
    resize();
    controls.update();
    renderer.render(scene, camera);
    if (document.body.dataset.state !== 'ready') document.body.dataset.state = 'ready';
    requestAnimationFrame(tick);
  }

  show(0);
  setPlaying(playing);
  // For scripts and tests: the sample shown, and a way to show one.
  window.ovrelPreview = {
    count,
    get sample() { return shown; },
    get playing() { return playing; },
    show(k) { setPlaying(false); show(k); },
    play() { setPlaying(true); },
    pause() { setPlaying(false); },
  };
  requestAnimationFrame(tick);
}

start();
