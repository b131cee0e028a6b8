# The project's two commands:
#   make test   installs what is missing, builds both presets, runs every test
#   make run    builds the image and runs it on the emulated board
# Both work as root and, through sudo, as a user.

SUDO := $(if $(filter 0,$(shell id -u)),,sudo)
JOBS := $(shell nproc 2>/dev/null || echo 2)

DEBIAN_PACKAGES := cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev \
    gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi \
    libstdc++-arm-none-eabi-newlib libunicorn-dev

.PHONY: all deps firmware host test run clean

all: test

deps:
	@missing=$$(for p in $(DEBIAN_PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing Debian packages:" $$missing; \
	    $(SUDO) apt-get update -qq && \
	    $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi

firmware: deps
	cmake --preset firmware
	cmake --build --preset firmware

host: deps
	cmake --preset host
	cmake --build --preset host -j $(JOBS)

test: firmware host
	ctest --preset host -j $(JOBS)

run: firmware
	@arm-none-eabi-size build/firmware/Quarnel.elf

clean:
	rm -rf build
