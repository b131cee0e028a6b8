# The project's two commands:
#   make test   installs what is missing, builds both presets, runs every test
#   make run    builds the image and runs it on the emulated board
# and the checks CI adds:
#   make sanitize   the test suite built with AddressSanitizer and UBSan
#   make fuzz       the parsers' fuzz targets: corpus replay, then fuzzing
# All work as root and, through sudo, as a user. A bare `make` lists the
# targets. JOBS (default: the processors there are) is how many compilers
# and tests run at once, e.g. `make test JOBS=4` on a shared machine.

SUDO := $(if $(filter 0,$(shell id -u)),,sudo)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

DEBIAN_PACKAGES := cmake ninja-build g++ clang pkg-config libgtest-dev libgmock-dev \
    libcairo2-dev libfftw3-dev python3-numpy python3-scipy python3-serial sigrok-cli poppler-utils libserialport-dev groff-base gdb-multiarch \
    gtkwave xvfb xauth librsvg2-bin man-db \
    gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi \
    libstdc++-arm-none-eabi-newlib libunicorn-dev

.PHONY: all help deps firmware host emulator test sanitize fuzz run debug clean

all: help

help:
	@echo 'make test       install what is missing, build the image and the host side, run every test'
	@echo 'make test-board the end-to-end cases that make sense on hardware, on the recorder at PORT=/dev/ttyUSB0'
	@echo 'make run        build the image and record the default signal on the emulated board'
	@echo '                (SIGNAL=sine:freq=50,amp=1 OUT=build/square.csv PLOT=FILE.svg)'
	@echo 'make debug      the image on the emulated board under gdb-multiarch (GDB_PORT=3333, GDB_ARGS=...)'
	@echo 'make flash      write the image to a board over its ST-LINK (FLASHER=openocd, DRY_RUN=1)'
	@echo 'make firmware   the image alone: build/firmware/Quarnel.elf, .bin, .hex, .map'
	@echo 'make host       the host programs and tests: build/host/bin/quarnel-emu, quarnel-capture'
	@echo 'make sanitize   the tests under AddressSanitizer and UndefinedBehaviorSanitizer'
	@echo 'make fuzz       fuzz every parser of outside input (FUZZ_SECONDS=300 each)'
	@echo 'make clean      remove build/'
	@echo 'JOBS=N          compilers and tests run at once (here $(JOBS)), e.g. make test JOBS=4'

# Installs those of the Debian packages $(1) that are missing.
define install_missing
	@missing=$$(for p in $(1); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing Debian packages:" $$missing; \
	    $(SUDO) apt-get update -qq && \
	    $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install_missing,$(DEBIAN_PACKAGES))

firmware: deps
	cmake --preset firmware
	cmake --build --preset firmware -j $(JOBS)

host: deps
	cmake --preset host
	cmake --build --preset host -j $(JOBS)

# quarnel-emu alone, for run and debug.
EMU := build/host/bin/quarnel-emu
emulator: deps
	cmake --preset host
	cmake --build --preset host -j $(JOBS) --target quarnel-emu

# Two ctest runs at once. The tests paced to the wall clock (label
# wall_clock) mostly wait for the emulated board, so they all run at once,
# from build/host/Tests (where their own Testing/ logs go); beside them the
# others take JOBS processors. Their report comes after the others'.
WALL_CLOCK_JOBS ?= 16
WALL_CLOCK_LOG := build/host/wall-clock-tests.log
test: firmware host
	@echo 'ctest --test-dir build/host/Tests -L wall_clock -j $(WALL_CLOCK_JOBS) --output-on-failure --no-tests=error > $(WALL_CLOCK_LOG) 2>&1 &'; \
	ctest --test-dir build/host/Tests -L wall_clock -j $(WALL_CLOCK_JOBS) --output-on-failure --no-tests=error \
	    > $(WALL_CLOCK_LOG) 2>&1 & wall=$$!; \
	echo 'ctest --preset host -j $(JOBS) -LE wall_clock'; \
	ctest --preset host -j $(JOBS) -LE wall_clock; status=$$?; \
	wait $$wall || status=1; \
	echo 'The tests on the wall clock ($(WALL_CLOCK_LOG)):'; cat $(WALL_CLOCK_LOG); \
	[ $$status = 0 ] || echo "make test: FAILED; each ctest run ends with its list of the tests that failed: the one on device time above, the one on the wall clock in the log just shown" >&2; \
	exit $$status

# The end-to-end cases that make sense on hardware (a capture, frames, an
# interrupted dump, a quiet line) on the recorder at serial port PORT, with
# the monotonic clock: make test-board PORT=/dev/ttyUSB0. CI gives it the
# port of quarnel-emu --pty.
PORT ?=
test-board: $(if $(PORT),host)
	@if [ -z '$(PORT)' ]; then \
	    echo "make test-board needs PORT, the serial port of a recorder (e.g. PORT=/dev/ttyUSB0, or the path quarnel-emu --pty prints); ran nothing" >&2; \
	    exit 2; \
	fi
	QUARNEL_TEST_PORT='$(PORT)' build/host/Tests/Capture/recorder_tests

# Every test but those paced to the wall clock, under AddressSanitizer (leaks
# included) and UndefinedBehaviorSanitizer; any report fails its test.
sanitize: firmware deps
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# Each fuzz target (libFuzzer, clang) replays its seed corpus, then fuzzes
# for FUZZ_SECONDS; what it finds is in build/fuzz/runs/artifacts.
FUZZ_PACKAGES := libclang-rt-14-dev libfuzzer-14-dev
FUZZ_SECONDS ?= 300
fuzz: deps
	$(call install_missing,$(FUZZ_PACKAGES))
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	Tests/Fuzz/run_fuzz_targets.sh build/fuzz/fuzz_targets.txt $(FUZZ_SECONDS) build/fuzz/runs

# The usual exchange on the emulated board; `make run SIGNAL=sine:freq=440
# OUT=my.csv` picks the signal on PA2 and the output file, beside which a
# plot of it is drawn (PLOT, by default OUT's name ending in .png).
OUT ?= build/recording.csv
PLOT ?= $(basename $(OUT)).png
SIGNAL ?=
SIGNAL_OPTION = $(if $(SIGNAL),--signal '$(SIGNAL)')
run: firmware emulator
	$(EMU) --elf build/firmware/Quarnel.elf --out $(OUT) --plot $(PLOT) $(SIGNAL_OPTION)

# The image on the emulated board under GDB: quarnel-emu --gdb GDB_PORT in
# a session of its own (so that Ctrl-C in GDB halts the board rather than
# ending the emulator), its lines in DEBUG_LOG, gdb-multiarch attached to it
# with Gdb/quarnel.gdb and GDB_ARGS after `target remote`. The emulator ends
# with the recipe's shell, however GDB ends: quit, Ctrl-C then quit, a
# closed terminal (SIGHUP), kill.
GDB_PORT ?= 3333
GDB_ARGS ?=
ELF ?= build/firmware/Quarnel.elf
DEBUG_LOG ?= build/debug-emu.log
debug: firmware emulator
	@rm -f $(DEBUG_LOG); \
	setsid $(EMU) --elf $(ELF) --gdb $(GDB_PORT) $(SIGNAL_OPTION) > $(DEBUG_LOG) 2>&1 & emu=$$!; \
	trap 'status=$$?; kill $$emu 2>/dev/null; wait $$emu; exit $$status' EXIT; \
	trap exit INT HUP TERM; \
	until grep -q '^serial port:' $(DEBUG_LOG) 2>/dev/null; do \
	    kill -0 $$emu 2>/dev/null || { cat $(DEBUG_LOG); exit 1; }; sleep 0.1; \
	done; \
	grep -E '^(gdb server|serial port):' $(DEBUG_LOG); \
	port=$$(sed -n 's/^gdb server: .*:\([0-9]*\)$$/\1/p' $(DEBUG_LOG)); \
	gdb-multiarch -q -x Gdb/quarnel.gdb $(ELF) -ex "target remote 127.0.0.1:$$port" $(GDB_ARGS)

# Writing the image to a real board over its ST-LINK:
#   make flash                    st-flash writes Quarnel.bin at the start of flash
#   make flash FLASHER=openocd    OpenOCD programs Quarnel.elf (OPENOCD_CFG: its board file)
#   make flash DRY_RUN=1          prints the command only: no build, no tool, no board
# The flasher's Debian package is installed only here, not for `make test`.
FLASHER ?= st-flash
OPENOCD_CFG ?= board/stm32f4discovery.cfg
DRY_RUN ?=
FLASH_COMMAND_st-flash = st-flash --reset write build/firmware/Quarnel.bin 0x08000000
FLASH_COMMAND_openocd = openocd -f $(OPENOCD_CFG) -c "program build/firmware/Quarnel.elf verify reset exit"
FLASH_PACKAGE_st-flash = stlink-tools
FLASH_PACKAGE_openocd = openocd
FLASH_COMMAND = $(FLASH_COMMAND_$(FLASHER))
FLASH_PACKAGE = $(FLASH_PACKAGE_$(FLASHER))

.PHONY: flash flash-check flash-deps

flash-check:
	@if [ -z '$(FLASH_COMMAND)' ]; then \
	    echo "FLASHER must be st-flash or openocd, not \"$(FLASHER)\"" >&2; exit 2; \
	fi

flash-deps: flash-check
	$(call install_missing,$(FLASH_PACKAGE))

flash: flash-check $(if $(filter 1,$(DRY_RUN)),,firmware flash-deps)
	$(if $(filter 1,$(DRY_RUN)),@echo '$(FLASH_COMMAND)',$(FLASH_COMMAND))

clean:
	rm -rf build
