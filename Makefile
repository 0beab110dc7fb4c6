# make run     - install what the window needs, build only the window, start it
# make test    - install everything, build, run every test, then again under
#                AddressSanitizer and UndefinedBehaviorSanitizer (warnings are errors)
# make package - build the Debian packages build/{ovrel-convert,ovrel,python3-ovrel,libovrel-dev}_<version>_amd64.deb
# make bench   - build and run the benchmarks (not part of the tests; installs SciPy)
# make docs-figures - run the benchmarks behind the figures docs/performance.md
#                checks and compare each with the figure it states (within noise)
# make fuzz    - build the libFuzzer targets with clang and run each for FUZZ_SECONDS
# make interop - install Blender if missing, build, run the Blender round trips
#                through its exporters and Mesh Cache modifier, its OBJ exporter and
#                importer with their default axes, glTF through its glTF importer
#                and exporter, and glTF in Godot 3 (not part of make test, but
#                the Godot check also runs there as interop_godot)
# make check-float-text - build, then hold the OBJ writer's float text to
#                std::to_chars for all 2^32 floats (about 15 s on 15 cores)
# make install - make build (installing TEST_DEPS), then cmake --install

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 60
# Each runs for FUZZ_SECONDS in turn (fuzz/CMakeLists.txt says what each covers).
FUZZ_TARGETS := pc2_reader_fuzz convert_fuzz check_fuzz diff_fuzz obj_reader_fuzz obj_sequence_fuzz gltf_reader_fuzz request_fuzz \
                run_guards_fuzz

# Debian packages the window needs to build and run (the library it links
# reads and writes meshopt-compressed glTF through libmeshoptimizer, writes
# VAT textures through OpenEXR's core library and libpng, and the strips of
# previews with libpng; it is built with the header-only JSON parser and
# libfmt's float digits, neither of them linked).
RUN_DEPS  := cmake make g++ pkg-config qt6-base-dev nlohmann-json3-dev libfmt-dev libmeshoptimizer-dev libopenexr-dev libpng-dev
# Everything else: the converter, the tests, the end-to-end test, the fuzzer
# and the Debian package (dpkg-shlibdeps is in dpkg-dev); GNU parallel runs the
# documentation's folder recipes and GNU time measures the memory the docs state
# (tests/docs); gltfpack writes the compressed
# glTF files the reader is tested on and the size benchmark compares with;
# Godot 3 imports and plays the glTF files (tests/interop/godot, a few seconds
# under Xvfb), and so does Debian's three.js r111 (libjs-three).
TEST_DEPS := $(RUN_DEPS) libgtest-dev gltfpack \
             xvfb xauth xdotool x11-utils fonts-wine locales-all clang libclang-rt-14-dev \
             dpkg-dev file python3 nodejs parallel time chromium godot3 libjs-three \
             pybind11-dev python3-dev python3-numpy python3-pytest python3-dask python3-distributed
# What only the benchmarks need: SciPy, whose cKDTree runs beside MatchPoints
# and matches gltfpack's reordered vertices in the glTF size benchmark; GNU
# time for the peak memory of a conversion.
BENCH_DEPS := python3-scipy time
# Every part of the project, as `make build` and the tests configure it. The
# preview page's viewer (three.js from npm, core/preview/package-lock.json)
# is installed by npm and bundled into the library at build time.
ALL_PARTS := -DOVREL_BUILD_GUI=ON -DOVREL_BUILD_CLI=ON -DOVREL_BUILD_TESTS=ON -DOVREL_BUILD_BENCH=ON \
             -DOVREL_PREVIEW_PAGE=ON
# Warnings as errors: on for the tests (CI), off for `make build` unless asked.
WERROR ?= OFF

SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)
# npm comes with some Node.js builds and as Debian's own package with others;
# ask apt for it only when the command is missing.
NPM_IF_MISSING := $(shell command -v npm >/dev/null 2>&1 || echo npm)

.PHONY: deps run-deps build run test test-release test-asan bench docs-figures fuzz package interop check-float-text install clean

# $(call install_missing,<packages>): apt-get install those not installed yet.
define install_missing
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install_missing,$(TEST_DEPS) $(NPM_IF_MISSING))

run-deps:
	$(call install_missing,$(RUN_DEPS))

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(ALL_PARTS) -DOVREL_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)

# Only the window and what it links: no converter, tests, benchmarks or fuzzer,
# so GoogleTest is not needed; nor the preview page's viewer (the window shows
# strips), so neither is npm.
run: run-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVREL_BUILD_GUI=ON -DOVREL_BUILD_CLI=OFF \
	  -DOVREL_BUILD_TESTS=OFF -DOVREL_BUILD_BENCH=OFF -DOVREL_BUILD_FUZZ=OFF -DOVREL_PREVIEW_PAGE=OFF
	cmake --build $(BUILD) -j $(JOBS) --target ovrel
	./$(BUILD)/ui/ovrel

test-release: WERROR = ON
test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DOVREL_SANITIZE=ON $(ALL_PARTS) -DOVREL_BUILD_BENCH=OFF \
	  -DOVREL_WERROR=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -LE nosanitize

test: test-release test-asan

bench: build
	$(call install_missing,$(BENCH_DEPS))
	./$(BUILD)/bench/ovrel_bench
	./$(BUILD)/bench/ovrel_gltf_obj_bench
	./$(BUILD)/bench/ovrel_vat_bench
	./$(BUILD)/bench/cli/ovrel_cli_bench --runs 7
	./$(BUILD)/bench/cli/ovrel_modes_bench --runs 7
	/usr/bin/python3 bench/match_bench.py --match ./$(BUILD)/bench/ovrel_match_bench
	/usr/bin/python3 bench/paths_bench.py --convert ./$(BUILD)/cli/ovrel-convert
	PYTHONPATH=$(BUILD)/python /usr/bin/python3 bench/farm_bench.py --convert ./$(BUILD)/cli/ovrel-convert --runs 7
	@mkdir -p $(BUILD)/bench-cloth; [ -f $(BUILD)/bench-cloth/cloth.pc2 ] || { command -v blender >/dev/null 2>&1 && \
	  blender -b --factory-startup --python bench/make_cloth.py -- $(BUILD)/bench-cloth/cloth.pc2 128 250 >/dev/null; } || \
	  echo "gltf_web_bench: no cloth cache (needs blender): skipped"
	@[ ! -f $(BUILD)/bench-cloth/cloth.pc2 ] || /usr/bin/python3 bench/gltf_web_bench.py ./$(BUILD)/cli/ovrel-convert \
	  $(BUILD)/bench-cloth/cloth.pc2 $(BUILD)/bench-cloth/cloth.pc2.obj --work $(BUILD)/bench-cloth

docs-figures: build
	$(call install_missing,$(BENCH_DEPS))
	/usr/bin/python3 bench/docs_figures.py --build $(BUILD) --docs docs/performance.md

fuzz: deps
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVREL_BUILD_FUZZ=ON -DOVREL_PREVIEW_PAGE=OFF \
	  -DOVREL_BUILD_GUI=OFF -DOVREL_BUILD_CLI=OFF -DOVREL_BUILD_TESTS=OFF -DOVREL_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	for target in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$target && \
	  if [ -d fuzz/seeds/$${target%_reader_fuzz} ]; then cp -n fuzz/seeds/$${target%_reader_fuzz}/* $(FUZZ_BUILD)/corpus/$$target/; fi && \
	  ./$(FUZZ_BUILD)/fuzz/$$target -max_total_time=$(FUZZ_SECONDS) -max_len=65536 $(FUZZ_BUILD)/corpus/$$target || exit 1; \
	done

# The Debian packages, in $(BUILD)/: ovrel-convert (the converter alone, for
# farm nodes), ovrel (the window), python3-ovrel, libovrel-dev; then checked
# by tests/install/check_packages.cmake. An existing build folder is used as it
# is configured (after `make test` nothing is built again); a missing one is
# configured as `make build` does.
package: deps
	@[ -f $(BUILD)/CMakeCache.txt ] || \
	  cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(ALL_PARTS) -DOVREL_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)
	rm -f $(BUILD)/*.deb
	cd $(BUILD) && cpack -G DEB
	cmake -DPACKAGE_DIR=$(BUILD) -DWORK_DIR=$(BUILD)/packages-unpacked \
	  -DCPACK_CONFIG=$(BUILD)/CPackConfig.cmake \
	  -P tests/install/check_packages.cmake

# Blender from apt is large, so only this target installs it.
interop: build
	@command -v blender >/dev/null 2>&1 || { \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq blender; }
	tests/interop/blender/run.sh $(CURDIR)/$(BUILD)/cli/ovrel-convert $(CURDIR)/$(BUILD)/interop-blender --presets
	tests/interop/blender/run_gltf.sh $(CURDIR)/$(BUILD) $(CURDIR)/$(BUILD)/interop-blender-gltf
	tests/interop/blender/run_match.sh $(CURDIR)/$(BUILD)/cli/ovrel-convert $(CURDIR)/$(BUILD)/interop-blender-match
	tests/interop/godot/run_godot.sh $(CURDIR)/$(BUILD)/tests/interop/gltf/write_gltf_cases $(CURDIR)/$(BUILD)/interop-godot \
	  $(CURDIR)/$(BUILD)/cli/ovrel-convert

check-float-text: build
	OVREL_FLOAT_TEXT_ALL=1 ./$(BUILD)/tests/core/core_float_text_test

install: build
	$(SUDO) cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
