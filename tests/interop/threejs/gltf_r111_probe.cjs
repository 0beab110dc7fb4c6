// Debian's three.js r111 (libjs-three, /usr/share/javascript/three) plays a
// glTF file of Ovrel's: GLTFLoader.parse, an AnimationMixer on gltf.scene
// advanced to 0.06 s, and the mesh's morph target influences must have moved
// off zero. r111 binds a clip by name and takes the scene for the node when
// both share one, so --scene-as-node (the scene renamed to the node's name
// before parsing) must not play: the check that this probe can fail.
//
//   node gltf_r111_probe.cjs FILE.glb [--scene-as-node]
// Exit 0 when the clip moves the mesh, 1 when not, 2 when the file cannot be read.
const fs = require('fs');
const THREE_DIR = process.env.OVREL_THREE_R111 || '/usr/share/javascript/three';
global.THREE = require(THREE_DIR + '/build/three.js');
{
  // Debian's UMD wrapper asks for require('./three'): hand it the build.
  const loaderModule = { exports: {} };
  new Function('exports', 'module', 'require', fs.readFileSync(THREE_DIR + '/examples/js/loaders/GLTFLoader.js', 'utf8'))(
    loaderModule.exports, loaderModule, () => THREE);
  THREE.GLTFLoader = loaderModule.exports.GLTFLoader;
}
let bytes = fs.readFileSync(process.argv[2]);
if (process.argv.includes('--scene-as-node')) {
  const jsonLength = bytes.readUInt32LE(12);
  const json = JSON.parse(bytes.subarray(20, 20 + jsonLength).toString('utf8'));
  json.scenes[0].name = json.nodes[0].name;
  let text = Buffer.from(JSON.stringify(json), 'utf8');
  text = Buffer.concat([text, Buffer.alloc((4 - (text.length % 4)) % 4, 0x20)]);
  const rest = bytes.subarray(20 + jsonLength);
  const header = Buffer.alloc(20);
  bytes.copy(header, 0, 0, 8);
  header.writeUInt32LE(20 + text.length + rest.length, 8);
  header.writeUInt32LE(text.length, 12);
  header.write('JSON', 16, 'latin1');
  bytes = Buffer.concat([header, text, rest]);
}
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
// r111 logs a failed binding with the whole scene: only this probe's line is printed.
console.warn = console.error = () => {};
new THREE.GLTFLoader().parse(buffer, '', (gltf) => {
  let mesh = null;
  gltf.scene.traverse((o) => { if ((o.isMesh || o.isPoints) && !mesh) mesh = o; });
  const mixer = new THREE.AnimationMixer(gltf.scene);
  mixer.clipAction(gltf.animations[0]).play();
  mixer.update(0.06);
  const weights = Array.from(mesh.morphTargetInfluences);
  const moving = weights.some((v) => v > 0);
  process.stdout.write(`${process.argv[2]}: three.js r${THREE.REVISION}: scene "${gltf.scene.name}", node "${mesh.name}", ` +
              `${weights.length} targets, ${moving ? 'the clip plays' : 'the clip does not move the mesh'}\n`);
  process.exit(moving ? 0 : 1);
}, (error) => {
  process.stdout.write(`${process.argv[2]}: cannot load: ${error.message || error}\n`);
  process.exit(2);
});
