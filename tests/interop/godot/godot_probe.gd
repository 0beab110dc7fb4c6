# Run by Godot 3 (`godot3 --path PROJECT -s godot_probe.gd [MANIFEST.json]`)
# after its editor imported the files of res://cases/cases.json
# (write_gltf_cases; MANIFEST.json in res://cases/ instead when given): every
# dense-weights file must have been imported as a scene whose MeshInstance
# has one blend shape per sample and whose AnimationPlayer, seeked to every
# key time and halfway between two keys, sets blend-shape weights that morph
# the mesh's arrays onto the cache (point i is vertex i; a seam vertex moves
# with its point). A sparse-weights file must be refused or play wrong, as
# Godot 3 does with that form. Positions are compared in the cache's space:
# the MeshInstance's global transform (the glTF node's, as imported) applied
# to the mesh-local arrays. A quantized file (an entry with
# quantization_step, quantized_cases.py) must be within half a step plus
# float rounding of the cache in every axis once its node's scale is divided
# by 32767, and off by more than that as imported: Godot 3.2 reads the
# normalized SHORT positions as integers (q, not q / 32767). Prints one line
# per file and "PASS"/"FAIL" last; exits 0 when everything matched, 1
# otherwise.
extends SceneTree

var problems = []
var quiet = false  # while a file that should fail is played
var worst_key = 0.0
var worst_halfway = 0.0
var case_key = 0.0  # the same for the file being played
var case_halfway = 0.0

func problem(text):
	if problems.size() < 20 and not quiet:
		print("  problem: ", text)
	problems.append(text)

# |got - want| within a few float steps of the larger magnitude involved. A
# time between keys is a single-precision float in Godot's animation, so the
# blend weight may be off by a few of its steps over the key interval: that
# much of the two samples' difference `step` is allowed on top. `grid` is
# what the file's quantization adds (0 for floats).
func close(got, want, scale, time, interval, step, grid):
	var d = abs(got - want)
	var allowed = 4.0e-7 * max(1.0, max(abs(scale), abs(want))) + grid
	if interval > 0.0:
		worst_halfway = max(worst_halfway, d)
		case_halfway = max(case_halfway, d)
		allowed += 4.0 * 1.2e-7 * max(1.0, time) / interval * abs(step)
	else:
		worst_key = max(worst_key, d)
		case_key = max(case_key, d)
	return d <= allowed

func find_mesh(node):
	if node is MeshInstance:
		return node
	for child in node.get_children():
		var found = find_mesh(child)
		if found != null:
			return found
	return null

func morphed(base, shapes, weights, v):
	# Godot 3's importer stores absolute blend shapes: base + sum w (shape - base).
	var p = base[v]
	for t in range(weights.size()):
		if weights[t] != 0.0:
			p += weights[t] * (shapes[t][Mesh.ARRAY_VERTEX][v] - base[v])
	return p

# The largest angle, in degrees, between Godot's normals `got` and the file's
# (`base`, plus `delta` when given), over the vertices where both are nonzero.
func normal_angle(base, delta, got):
	var worst = 0.0
	for v in range(got.size()):
		var want = Vector3(base[3 * v], base[3 * v + 1], base[3 * v + 2])
		if delta != null:
			want += Vector3(delta[3 * v], delta[3 * v + 1], delta[3 * v + 2])
		if want.length() > 0.0 and got[v].length() > 0.0:
			worst = max(worst, rad2deg(want.normalized().angle_to(got[v].normalized())))
	return worst

func shape_normal_angle(c, shapes):
	var worst = 0.0
	for t in range(shapes.size()):
		worst = max(worst, normal_angle(c["normals"], c["normal_deltas"][t], shapes[t][Mesh.ARRAY_NORMAL]))
	return worst

func check_case(c):
	var path = "res://cases/" + c["file"]
	var packed = load(path) if ResourceLoader.exists(path) else null
	if c["weights"] == "sparse":
		# What Godot 3.2.3 does with them, measured: 300 samples are refused
		# (its importer reads the sparse indices past their buffer view), 7
		# are imported with the weights misplaced. Either is expected here,
		# a file that plays right is not.
		if packed == null:
			print(c["file"], ": sparse weights of %d samples: not imported (Godot 3 refuses them)" % c["samples"].size())
			return
		var kept = problems
		var kept_key = worst_key
		var kept_halfway = worst_halfway
		problems = []
		quiet = true
		play_case(c, packed)
		quiet = false
		var wrong = problems.size()
		var off = max(worst_key, worst_halfway)
		problems = kept
		worst_key = kept_key
		worst_halfway = kept_halfway
		if wrong == 0:
			problem(c["file"] + ": Godot 3 played sparse weights right (expected them refused or misplaced)")
		else:
			print(c["file"], ": sparse weights of %d samples: imported but played wrong, %s off (Godot 3 misreads them)" %
				[c["samples"].size(), str(off)])
		return
	if packed == null:
		problem(c["file"] + ": not imported")
		return
	play_case(c, packed)

func play_case(c, packed):
	if packed == null:
		problem(c["file"] + ": not imported")
		return
	var scene = packed.instance()
	get_root().add_child(scene)
	var mesh_instance = find_mesh(scene)
	var player = scene.find_node("AnimationPlayer", true, false)
	if mesh_instance == null or player == null:
		problem(c["file"] + ": no MeshInstance or AnimationPlayer")
		return
	var mesh = mesh_instance.mesh
	var samples = c["samples"].size()
	var points = int(c["points"])
	if mesh.get_blend_shape_count() != samples:
		problem(c["file"] + ": %d blend shapes, expected %d" % [mesh.get_blend_shape_count(), samples])
		return
	var names = player.get_animation_list()
	if names.size() != 1:
		problem(c["file"] + ": animations " + str(names))
		return
	var arrays = mesh.surface_get_arrays(0)
	var base = arrays[Mesh.ARRAY_VERTEX]
	var normals = arrays[Mesh.ARRAY_NORMAL]
	var shapes = mesh.surface_get_blend_shape_arrays(0)
	var vertices = base.size()
	# Mesh-local positions to the cache's space: the node's transform as
	# imported (identity for float files, the dequantization for quantized ones).
	var as_imported = mesh_instance.global_transform
	var to_cache = as_imported
	var quantized = c.has("quantization_step")
	var grid = 0.0
	var as_imported_worst = 0.0
	if quantized:
		# Godot 3.2 reads a normalized SHORT q as q, not q / 32767: the
		# node's scale divided by 32767 makes up for that. Allowed: half a
		# step, plus float rounding (8 float steps of the largest magnitude
		# the dequantization reaches, translation plus the grid's extent).
		mesh_instance.scale = mesh_instance.scale / 32767.0
		to_cache = mesh_instance.global_transform
		var origin = to_cache.origin
		var extent = to_cache.basis.get_scale().x * (pow(2.0, float(c["bits"])) - 1.0)
		var magnitude = max(abs(origin.x), max(abs(origin.y), abs(origin.z))) + extent
		grid = 0.5 * float(c["quantization_step"]) + 8.0 * 1.2e-7 * max(1.0, magnitude)
	case_key = 0.0
	case_halfway = 0.0
	if vertices < points:
		problem(c["file"] + ": %d vertices for %d points" % [vertices, points])
		return
	# Seam vertices: the point with the same base position.
	var seam_point = {}
	for v in range(points, vertices):
		for p in range(points):
			if base[p] == base[v]:
				seam_point[v] = p
				break
		if not seam_point.has(v):
			problem(c["file"] + ": seam vertex %d has no point" % v)
			return
	player.play(names[0])
	var checked = 0
	for k in range(samples):
		var times = [[c["times"][k], k, -1]]
		if k + 1 < samples:
			times.append([(c["times"][k] + c["times"][k + 1]) / 2.0, k, k + 1])
		for entry in times:
			player.seek(entry[0], true)
			var weights = []
			for t in range(samples):
				weights.append(mesh_instance.get("blend_shapes/sample_%d" % t))
			var bad = 0
			for p in range(points):
				var local = morphed(base, shapes, weights, p)
				var got = to_cache.xform(local)
				var played = as_imported.xform(local)
				for axis in range(3):
					var want = c["samples"][entry[1]][3 * p + axis]
					var interval = 0.0
					var step = 0.0
					if entry[2] >= 0:
						step = c["samples"][entry[2]][3 * p + axis] - want
						want = (want + c["samples"][entry[2]][3 * p + axis]) / 2.0
						interval = c["times"][entry[2]] - c["times"][entry[1]]
					if quantized:
						as_imported_worst = max(as_imported_worst, abs(played[axis] - want))
					if not close(got[axis], want, c["base"][3 * p + axis], entry[0], interval, step, grid):
						bad += 1
						if bad <= 2:
							problem("%s: time %f point %d %s: %f, expected %f" % [c["file"], entry[0], p, "xyz"[axis], got[axis], want])
			for v in seam_point:
				if morphed(base, shapes, weights, v) != morphed(base, shapes, weights, seam_point[v]):
					problem("%s: time %f seam vertex %d does not follow its point" % [c["file"], entry[0], v])
					break
			checked += 1
	var has_normals = normals != null and normals.size() == vertices
	print("%s: Godot %s: %d vertices (%d for seams), %d blend shapes, %d times checked, normals %s" %
		[c["file"], Engine.get_version_info()["string"], vertices, vertices - points, samples, checked,
		 "yes" if has_normals else "no"])
	if quantized:
		print("%s: %d bits, step %.9f: as imported up to %.3f off the cache; with the node's scale / 32767 %.9f at the keys, %.9f halfway (allowed %.9f)" %
			[c["file"], int(c["bits"]), c["quantization_step"], as_imported_worst, case_key, case_halfway, grid])
		if c.has("normals") and has_normals:
			print("%s: normals: largest angle %.2f degrees at rest, %.2f in the blend shapes" %
				[c["file"], normal_angle(c["normals"], null, normals), shape_normal_angle(c, shapes)])
		if as_imported_worst <= grid:
			problem(c["file"] + ": Godot 3 played the quantized positions right as imported (expected them read as integers)")
	scene.queue_free()

func _init():
	# The manifest: the first argument ending in .json, else cases.json.
	var manifest = "cases.json"
	for argument in OS.get_cmdline_args():
		if argument.ends_with(".json"):
			manifest = argument
			break
	var file = File.new()
	if file.open("res://cases/" + manifest, File.READ) != OK:
		print("FAIL godot: no res://cases/" + manifest)
		quit(2)
		return
	var cases = parse_json(file.get_as_text())
	file.close()
	for c in cases:
		check_case(c)
	if problems.empty():
		print("PASS godot: %d files, largest distance from the cache %s at the keys, %s halfway" %
			[cases.size(), str(worst_key), str(worst_halfway)])
		quit(0)
	else:
		print("FAIL godot: %d problems, largest distance %s at the keys, %s halfway" %
			[problems.size(), str(worst_key), str(worst_halfway)])
		quit(1)
