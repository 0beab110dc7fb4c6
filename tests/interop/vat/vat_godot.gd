# Godot 3's Image.load of Ovrel's position textures (run headless under Xvfb:
# godot3 --no-window -s vat_godot.gd). The environment names the files:
# VAT_CACHE (the PC2 the textures were written from, without a mesh, so the
# rest pose is sample 0), VAT_HALF, VAT_FLOAT (sidecars) and VAT_PNG (a
# remap16 sidecar). Checks that Godot keeps both EXRs as half floats
# (FORMAT_RGBAH): the half EXR with every sample of every point within half
# the half-float spacing at the largest offset (plus one float32 step), the
# float EXR, which Godot converts to half itself, within one whole spacing
# (its conversion does not round to nearest); and says what it makes of the
# 16-bit PNG (8 bits: FORMAT_RGBA8). Quits with 0 when all holds, 1
# otherwise.
extends SceneTree

var failures = 0

func fail(text):
	print("MISMATCH ", text)
	failures += 1

func read_cache(path):
	var f = File.new()
	if f.open(path, File.READ) != OK:
		fail("cannot open " + path)
		return null
	f.seek(16)
	var points = f.get_32()
	f.get_float()
	f.get_float()
	var samples = f.get_32()
	var values = PoolRealArray()
	values.resize(points * samples * 3)
	for i in range(points * samples * 3):
		values[i] = f.get_float()
	f.close()
	return {"points": points, "samples": samples, "values": values}

func read_sidecar(path):
	var f = File.new()
	f.open(path, File.READ)
	var vat = parse_json(f.get_as_text())
	f.close()
	return vat

func half_spacing(value):
	var magnitude = abs(value)
	if magnitude < pow(2, -14):
		return pow(2, -24)
	return pow(2, floor(log(magnitude) / log(2)) - 10)

# `steps`: the allowed error in half-float spacings at the largest offset.
func check_exr(sidecar, cache, steps):
	var vat = read_sidecar(sidecar)
	var image = Image.new()
	var path = sidecar.get_base_dir().plus_file(vat["position_texture"])
	if image.load(path) != OK:
		fail("Image.load " + path)
		return
	print(vat["position_texture"], " (", vat["encoding"], "): Godot format ", image.get_format(),
		  " (FORMAT_RGBAH is ", Image.FORMAT_RGBAH, ")")
	if image.get_format() != Image.FORMAT_RGBAH:
		fail(path + ": not kept as half floats")
	if image.get_width() != int(vat["width"]) or image.get_height() != int(vat["height"]):
		fail(path + ": size")
		return
	var largest = 0.0
	for c in range(3):
		largest = max(largest, max(abs(vat["min"][c]), abs(vat["max"][c])))
	var bound = half_spacing(largest) * steps
	var width = int(vat["width"])
	var rows = int(vat["rows_per_frame"])
	var points = cache["points"]
	var values = cache["values"]
	var worst = 0.0
	image.lock()
	for k in range(cache["samples"]):
		for p in range(points):
			var texel = image.get_pixel(p % width, k * rows + p / width)
			var got = [texel.r, texel.g, texel.b]
			for c in range(3):
				var want = values[3 * (k * points + p) + c] - values[3 * p + c]
				var error = abs(got[c] - want)
				worst = max(worst, error)
				if error > bound + abs(want) * 1.2e-7 + 1e-12:
					fail("%s: sample %d point %d axis %d: %f, the cache moves %f" % [path, k, p, c, got[c], want])
					image.unlock()
					return
	image.unlock()
	print(vat["position_texture"], ": largest error ", worst, " m, bound ", bound, " m")

func _init():
	var cache = read_cache(OS.get_environment("VAT_CACHE"))
	if cache != null:
		check_exr(OS.get_environment("VAT_HALF"), cache, 0.5)
		check_exr(OS.get_environment("VAT_FLOAT"), cache, 1.0)
		var vat = read_sidecar(OS.get_environment("VAT_PNG"))
		var png = Image.new()
		if png.load(OS.get_environment("VAT_PNG").get_base_dir().plus_file(vat["position_texture"])) != OK:
			fail("Image.load of the PNG")
		else:
			print(vat["position_texture"], " (remap16): Godot format ", png.get_format(),
				  " (FORMAT_RGBA8 is ", Image.FORMAT_RGBA8, ": 8 bits per channel)")
	quit(0 if failures == 0 else 1)
