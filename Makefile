# SPDX-License-Identifier: LGPL-2.1-or-later
# Entry points: `make check` (every build, every test) and `make demo`.
# Both install what is missing first.

JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_COMMON = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The three checked builds: the host's word size, the switch's (i386), and
# the sanitizers.
CFG_x86_64 =
CFG_i386 = -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DSTARTCFG_SIM_SELFTEST=OFF
CFG_asan = -DCMAKE_C_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
           -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
           -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
           -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" -DSTARTCFG_SIM_SELFTEST=OFF

FLAVOURS = x86_64 i386 asan

.PHONY: all deps preflight build update-docs format check-format check check-slots-fs block-crash demo bench bench-smoke fuzz soak clean $(addprefix build-,$(FLAVOURS)) $(addprefix test-,$(FLAVOURS))

all: build-x86_64

deps:
	@scripts/install-deps.sh

# Every test runs in the simulated switch: when its sandbox cannot start,
# stop here with sim/switch's one line on the cause and the fix, before
# CMake's test discovery would fail with a stack that does not say why.
preflight: deps
	@sim/switch --preflight

$(BUILD)/%/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD)/$* $(CMAKE_COMMON) $(CFG_$*)

# Static pattern rules: make applies no implicit rule to a phony target.
$(addprefix build-,$(FLAVOURS)): build-%: $(BUILD)/%/build.ninja
	cmake --build $(BUILD)/$* -j $(JOBS)

# The tool's man page command lists, the README command table and the bash
# completion, rewritten from its command table.
update-docs: build-x86_64
	cmake --build $(BUILD)/x86_64 --target update-docs

$(addprefix test-,$(FLAVOURS)): test-%: preflight build-%
	cd $(BUILD)/$* && ctest -j $(JOBS) --output-on-failure

build: $(addprefix build-,$(FLAVOURS))

# Every C and C++ file in the house style of .clang-format.
format: deps
	@scripts/check-format.sh --fix

check-format: deps
	@scripts/check-format.sh
	@scripts/spdx.sh --check

check: deps preflight check-format
	@set -e; for f in $(FLAVOURS); do \
	  echo "== $$f build =="; \
	  $(MAKE) --no-print-directory test-$$f; \
	done

# The x86_64 suite once more for each file system of SLOTS_FS, every slot a
# loop-mounted image of it made fresh for each switch (sim/switch
# --slots-fs): lost+found, reserved blocks and real flushes.  The process
# crash sweep, whose verdicts come from the switch's own trace of writes and
# flushes rather than from the file system, runs there only on the file
# systems of SLOTS_FS_CRASH (none by default; "ext4" adds it, about 12
# minutes on 2 CPUs): the power cut at the block device (block-crash) is
# what cuts ext4 and ext2 themselves.  Needs root; sim/switch --preflight
# says in one line what is missing.
SLOTS_FS ?= ext4 ext2
SLOTS_FS_CRASH ?=
check-slots-fs: preflight build-x86_64
	@set -e; for fs in $(SLOTS_FS); do \
	  skip=crash_consistency; case " $(SLOTS_FS_CRASH) " in *" $$fs "*) skip= ;; esac; \
	  echo "== x86_64 build, $$fs slots$${skip:+, without the crash sweep} =="; \
	  SIM_SLOTS_FS=$$fs sim/switch --preflight; \
	  (cd $(BUILD)/x86_64 && SIM_SLOTS_FS=$$fs ctest -j $(JOBS) --output-on-failure $${skip:+-E $$skip}); \
	done

# A power cut at the block device (tests/reliability/block_crash_test.sh):
# every command and flush of a save, of a mirror and of the writes of a
# save on trial (the save, the trial boot, the confirm, the going back), the
# slot images copied unsynced, fsck'd and booted; on ext4 mounted commit=600
# and on ext2.  A sync() anywhere on the host flushes the slots too, so it
# runs alone, one kill point after the other.  Needs root.
block-crash: build-x86_64
	@set -e; for run in ext4:commit=600 ext2:; do \
	  fs=$${run%%:*}; opts=$${run#*:}; \
	  echo "== power cut at the block device, $$fs$${opts:+ ($$opts)} =="; \
	  SIM_SLOTS_FS=$$fs sim/switch --preflight; \
	  tests/reliability/block_crash_test.sh sim/switch $(BUILD)/x86_64/tests/crash_harness \
	    $(BUILD)/x86_64/block_crash/$$fs $$fs "$$opts"; \
	done

# A firmware build as integrators run it: Debian's i686 cross compiler
# unpacked into $(BUILD)/cross (scripts/cross-toolchain.sh; it conflicts
# with g++-multilib), the platform stand-ins cross-built into a fresh staging
# root as the switch's own, the library and the tool cross-built with
# cmake/toolchains/i686-linux-gnu.cmake and STARTCFG_PLATFORM=system against
# it and installed into it with DESTDIR, the platform checked untouched,
# and a program cross-linked against the root with pkg-config and with
# CMake (scripts/cross-check.sh).  No tests: those are the i386 build's.
.PHONY: cross-check
cross-check: preflight
	@scripts/cross-toolchain.sh $(BUILD)/cross
	@scripts/cross-check.sh $(BUILD)/cross $(JOBS)

demo: preflight build-x86_64
	@scripts/demo.sh $(BUILD)/x86_64

# Every benchmark of the build $(1) with the options $(2), the save/load,
# safe-call and verify benchmarks in a switch of $(3) VDCs, all run
# whatever one answers; the target fails naming those that failed.  The
# save/load benchmark compares its baseline's flushes (in the switch's
# flush trace) and a save's records with the library's, and the safe-call
# one counts both sides' flushes.  16 VDCs need about 85 MiB of staging
# and 45 MiB of archives per slot, so 256 MiB each leaves room; the memory
# benchmark keeps about 190 MiB in staging and an archive of about 200 MB
# in a slot.
define run-benches
	@failed=; b=$(1)/bench; big="--slot-size 268435456 --staging-size 268435456"; \
	sim/switch -- $$b/runner_bench $(2) || failed="$$failed runner_bench"; \
	sim/switch -- $$b/jobs_bench $(2) || failed="$$failed jobs_bench"; \
	sim/switch --max-vdc $(3) --trace-flushes $$big -- $$b/save_load_bench $(2) || failed="$$failed save_load_bench"; \
	sim/switch --max-vdc $(3) --trace-flushes $$big -- $$b/safe_bench $(2) || failed="$$failed safe_bench"; \
	sim/switch --max-vdc $(3) $$big -- $$b/verify_bench $(2) || failed="$$failed verify_bench"; \
	sim/switch $$big -- $$b/memory_bench $(2) || failed="$$failed memory_bench"; \
	sim/switch -- $$b/sha256_bench $(2) || failed="$$failed sha256_bench"; \
	if [ -n "$$failed" ]; then echo "$@: failed:$$failed"; exit 1; fi
endef

# Each benchmark prints its figures against their goals and fails when one
# is missed; the target fails when any did.
bench: preflight
	cmake -S . -B $(BUILD)/bench $(CMAKE_COMMON) -DSTARTCFG_BENCH=ON -DSTARTCFG_TESTS=OFF
	cmake --build $(BUILD)/bench -j $(JOBS)
	$(call run-benches,$(BUILD)/bench,,16)

# For CI: every benchmark built with the same warnings, in a build of its
# own, and run once short (--smoke: one round, 4 VDCs, a smaller archive),
# its figures shown and no goal judged; the target fails only when a
# benchmark could not run or a step of it failed.
bench-smoke: preflight
	cmake -S . -B $(BUILD)/bench-smoke $(CMAKE_COMMON) -DSTARTCFG_BENCH=ON -DSTARTCFG_TESTS=OFF
	cmake --build $(BUILD)/bench-smoke -j $(JOBS)
	$(call run-benches,$(BUILD)/bench-smoke,--smoke,4)

# Each libFuzzer target (the version ordering, the CMOS restore, the CMOS
# setters, the tool's tar.gz reader, the reader of a save's record) for
# FUZZ_SECONDS (default 60), in a fresh simulated switch, seeded from
# fuzz/corpus/<target>/ or, for the tar.gz reader, from the crafted
# archives the build writes into build/fuzz/seeds/<target>/, and growing
# build/fuzz/<target>/corpus/;
# findings land in build/fuzz/<target>/ (the one directory the run may
# write), and the run fails on one.  The reader must judge any archive in
# its fixed budget: an allocation over 16 MB is a finding.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = compare_versions cmos_restore cmos_setters targz record
FUZZ_TARGZ_OPTIONS = -malloc_limit_mb=16
fuzz: preflight
	cmake -S . -B $(BUILD)/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSTARTCFG_FUZZ=ON
	cmake --build $(BUILD)/fuzz -j $(JOBS)
	@# Without the debug log directory the entries are dropped, and with the
	@# CMOS transfer log on /dev/null nothing is kept, instead of filling the
	@# sandbox's memory.
	@set -e; for t in $(FUZZ_TARGETS); do \
	  echo "== fuzz $$t =="; \
	  mkdir -p $(BUILD)/fuzz/$$t/corpus; \
	  opts=; if [ $$t = targz ]; then opts="$(FUZZ_TARGZ_OPTIONS)"; fi; \
	  sim/switch --bind $(BUILD)/fuzz/$$t -- sh -c 'rm -rf /logflash/debug_logs && ln -sf /dev/null /sim/cmos.log && exec "$$@"' fuzz \
	    $(BUILD)/fuzz/fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) $$opts \
	    -artifact_prefix=$(BUILD)/fuzz/$$t/ $(BUILD)/fuzz/$$t/corpus \
	    $$(ls -d fuzz/corpus/$$t $(BUILD)/fuzz/seeds/$$t 2>/dev/null); \
	done

# Save and load cycles over four VDCs with random changes, each load checked
# against what was saved (tests/soak/soak.cc): SOAK_CYCLES of them, then
# SOAK_VALGRIND_CYCLES under valgrind memcheck, which fails on any error or
# definite leak of the soak and the library (the commands they run are not
# traced).
SOAK_CYCLES ?= 1000
SOAK_VALGRIND_CYCLES ?= 50
SOAK_SEED ?= 1
soak: preflight
	@$(MAKE) --no-print-directory build-x86_64
	sim/switch --max-vdc 4 -- $(BUILD)/x86_64/tests/soak --cycles $(SOAK_CYCLES) --seed $(SOAK_SEED)
	sim/switch --max-vdc 4 -- valgrind --quiet --leak-check=full --errors-for-leak-kinds=definite,indirect \
	  --error-exitcode=1 --trace-children=no \
	  $(BUILD)/x86_64/tests/soak --cycles $(SOAK_VALGRIND_CYCLES) --seed $(SOAK_SEED)

# Releases.  dist: the source tarball $(BUILD)/libstartup-config-<version>.tar.gz
# of the commit DIST_REF (HEAD), every file it tracks under
# libstartup-config-<version>/ (scripts/dist.sh).  dist-check: that tarball
# unpacked in a temporary directory, built and its install test run (in
# the simulated switch).
# deb: the Debian packages of the work tree, built in a copy under
# $(BUILD)/deb (where the .deb files land) and checked with lintian.
# deb-symbols: debian/libstartup-config1.symbols rewritten from the library.
DIST_REF ?= HEAD
.PHONY: dist dist-check deb deb-symbols
dist:
	@scripts/dist.sh archive $(BUILD) $(DIST_REF)

dist-check: preflight
	@scripts/dist.sh check $(BUILD) $(DIST_REF) $(JOBS)

deb: deps
	@scripts/deb.sh build $(BUILD) $(JOBS)

deb-symbols: deps
	@scripts/deb.sh symbols $(BUILD)

clean:
	rm -rf $(BUILD)
