// A static glTF mesh (.glb) with an extra per-point UV set: the mesh of a
// vertex animation texture, whose second UV addresses each point's texel.
#pragma once

#include <cstdint>
#include <string>

#include "ovrel/obj.h"
#include "ovrel/output_file.h"
#include "ovrel/status.h"

namespace ovrel::internal {

struct GltfMeshOutput {
  std::uint32_t numPoints = 0;
  const float* rest = nullptr;      // numPoints * 3 floats: POSITION
  const BaseMesh* mesh = nullptr;   // faces and UVs (vertex count numPoints), or a point cloud
  const float* pointUvs = nullptr;  // 2 floats per point: TEXCOORD_1 of the point and of its seam copies
  std::string name = "cache";       // node, mesh and scene name
  std::string sidecar;              // the sidecar's file name, kept in mesh.extras.vat
};

// Writes the mesh as one .glb to `out` (open; neither committed nor
// aborted): glTF vertex i is point i, seam copies of a point (one per further
// UV of its corners) after the points as WriteGltf lays them out; POSITION,
// with faces a unit NORMAL per vertex (WriteGltf's smooth normals: the
// area-weighted sum over the rest faces around every point at the same
// position; (0, 1, 0) where they have no area), TEXCOORD_0 (the mesh's UVs,
// else a copy of TEXCOORD_1) and
// TEXCOORD_1; TRIANGLES (fans) with faces, POINTS without. No animation.
// kGltfNotFinite for a rest position that is NaN or infinite; kGltfTooLarge
// for a .glb beyond 4 GiB; the output's statuses.
Status WriteGltfMesh(OutputFile& out, const GltfMeshOutput& output);

}  // namespace ovrel::internal
