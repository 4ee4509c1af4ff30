# plenk — the two commands of the README: `make run` and `make test`.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test
ARGS ?=

.PHONY: deps build run test package bench soak fuzz screenshots clean format

deps:
	@bash scripts/install-deps.sh

$(RELEASE_DIR)/build.ninja:
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# Starts the desktop app (without a display: plenk-server). Extra arguments: make run ARGS="--data-dir /tmp/plenk-a"
run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no display, starting the cross-device server without a window (plenk-server)"; \
	  exec $(RELEASE_DIR)/server/plenk-server $(ARGS); \
	else \
	  exec $(RELEASE_DIR)/runner/plenk $(ARGS); \
	fi

$(TEST_DIR)/build.ninja:
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPLENK_SANITIZE=ON

# Builds with AddressSanitizer + UndefinedBehaviorSanitizer and runs every suite.
test: deps $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The Debian package of the release build: $(RELEASE_DIR)/plenk_<version>_<arch>.deb (docs/packaging.md).
package: deps $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target plenk plenk-server
	cd $(RELEASE_DIR) && cpack

bench: build
	@for b in $(RELEASE_DIR)/bench/bench_*; do [ -x "$$b" ] && "$$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true; done
	@bash bench/server_load.sh $(RELEASE_DIR)
	@bash bench/server_footprint.sh $(RELEASE_DIR)
	node bench/server_soak.mjs $(RELEASE_DIR)
	cd web && PLENK_SERVER_BINARY=$(CURDIR)/$(RELEASE_DIR)/server/plenk-server PLENK_WEB_OUT=$(CURDIR)/$(RELEASE_DIR)/app/web node bench/first_render.mjs && PLENK_SERVER_BINARY=$(CURDIR)/$(RELEASE_DIR)/server/plenk-server node bench/scale.mjs && PLENK_SERVER_BINARY=$(CURDIR)/$(RELEASE_DIR)/server/plenk-server node bench/handshake.mjs
	PLENK_SERVER_BINARY=$(CURDIR)/$(RELEASE_DIR)/server/plenk-server PLENK_DESKTOP_BINARY=$(CURDIR)/$(RELEASE_DIR)/runner/plenk node bench/startup.mjs

# The server under steady load for SOAK_SECONDS (default 600; also part of `make bench`):
# make soak SOAK_SECONDS=60
soak: build
	node bench/server_soak.mjs $(RELEASE_DIR)

# libFuzzer targets (clang): every fuzz/<name>_fuzz.cpp, each run for FUZZ_SECONDS on its seeds in
# fuzz/corpus/<name>/, one at a time at the lowest priority. What a run learns stays in
# build/fuzz/corpus-<name>/ (never committed), what it finds in build/fuzz/findings/.
FUZZ_SECONDS ?= 60
FUZZ_NAMES = $(patsubst fuzz/%_fuzz.cpp,%,$(wildcard fuzz/*_fuzz.cpp))
fuzz:
	@bash scripts/install-deps.sh --fuzz
	cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build/fuzz -j $(JOBS)
	@mkdir -p build/fuzz/findings
	@for name in $(FUZZ_NAMES); do \
	  mkdir -p build/fuzz/corpus-$$name; \
	  echo "fuzz_$$name: $(FUZZ_SECONDS) s"; \
	  nice -n 19 build/fuzz/fuzz_$$name -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build/fuzz/findings/$$name- build/fuzz/corpus-$$name fuzz/corpus/$$name || exit 1; \
	done

# Offscreen PNGs of the screens, written to build/screenshots/ (Chinese, the texts' own language,
# whatever the machine's locale; the English ones are named en_*).
SHOTS = LC_ALL=C.UTF-8 PLENK_SCREENSHOT_DIR=$(CURDIR)/build/screenshots QT_QPA_PLATFORM=offscreen
screenshots: build
	@mkdir -p build/screenshots
	$(SHOTS) $(RELEASE_DIR)/tests/core/tst_core startupShowsHomeWindow
	$(SHOTS) $(RELEASE_DIR)/tests/ui/tst_ui rendersDialogsOverTheHomeView popupMenuIsWidestLabelPlus32Units
	$(SHOTS) $(RELEASE_DIR)/tests/screen/tst_screen_list deletionIsUndoneFromTheToastAndByCtrlZ compactTitleOpensTheCategoryPopup \
		categoryEditorAddsAndDeletes categoriesReorderByDrag selectionSurvivesCategoryChanges splitFollowsTheWindow
	$(SHOTS) $(RELEASE_DIR)/tests/screen/tst_screen_task subtasksAddReorderMoveAndComplete narrowLayoutPushesThePage \
		subtaskSelectionMovesAndDeletes attachmentsOnLocalData taskPageEditsItsTaskAndFollowsOutsideChanges
	$(SHOTS) $(RELEASE_DIR)/tests/screen/tst_screen_settings settingsPageChangesTheListAtOnce serverSettingsRows statusIconStartsTheServer \
		serverPanelShowsOfficeAddressesOrSaysThereIsNone dataManagementBacksUpAndImports progressDialogShowsHowFarALongJobIs \
		calendarExportRestoresWipedData calendarImportPreviewUndoAndDamagedFile connectedDevicesFollowLoginsAndRemoval \
		secureOnlySwitchRefusesTheCodeAtOnce rendersSecureLinkSettingsInEnglish
	$(SHOTS) $(RELEASE_DIR)/tests/screen/tst_screen_remote migrationBringsTheRemoteDataHome connectLoginBannerAndBack attachmentsOnRemoteData
	$(SHOTS) $(RELEASE_DIR)/tests/screen/tst_screen_render rendersTheMainScreen rendersTheMainScreensInEnglish jobsAndToastsSpeakTheInterfaceLanguage
	cd web && LC_ALL=C.UTF-8 PLENK_SERVER_BINARY=$(CURDIR)/$(RELEASE_DIR)/server/plenk-server PLENK_SCREENSHOT_DIR=$(CURDIR)/build/screenshots/web \
		node --test --test-concurrency=1 e2e/client.test.mjs

format:
	@find app runner server tests bench fuzz -name '*.h' -o -name '*.cpp' 2>/dev/null | xargs -r clang-format -i

clean:
	rm -rf build
