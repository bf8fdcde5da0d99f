# Wraps CMake: one normal build and one under AddressSanitizer and
# UndefinedBehaviorSanitizer. The programs need only the compiler, CMake and
# make; `make test` also needs GoogleTest (installed, or its sources in
# /usr/src/googletest, built along) and installs what its tests use first.
MAKEFLAGS  += --no-print-directory
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX     ?= /usr/local
FUZZ_SECONDS ?= 20

.PHONY: all build programs asan check test demo clean

all: build

# configure DIR BUILD_TYPE TESTS [more CMake options]: TESTS=AUTO takes the
# tests in when GoogleTest is found, ON stops with a message when it is not.
configure = cmake -S . -B $(1) -DCMAKE_BUILD_TYPE=$(2) -DTESTS=$(3) $(4) >/dev/null

# Everything configured: the programs, and the tests when GoogleTest is there.
build:
	$(call configure,$(BUILD),RelWithDebInfo,AUTO)
	cmake --build $(BUILD) -j $(JOBS)

# The two programs alone.
programs:
	$(call configure,$(BUILD),RelWithDebInfo,AUTO)
	cmake --build $(BUILD) -j $(JOBS) --target labrik alinor

asan:
	$(call configure,$(ASAN_BUILD),Debug,AUTO,-DSANITIZE=ON)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The edit-compile-test loop: the normal build and its tests, no sanitizer
# build, no fuzzing and no fresh-machine check (a minute of its own).
check:
	$(call configure,$(BUILD),RelWithDebInfo,ON)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -E '^setup\.'

# The whole gate: the tools the tests use (installed when run as root), both
# builds with their tests, then every fuzz target over its kept inputs and
# FUZZ_SECONDS of fuzzing.
test:
	@bash tests/setup/install_tools.sh
	$(call configure,$(BUILD),RelWithDebInfo,ON)
	cmake --build $(BUILD) -j $(JOBS)
	$(call configure,$(ASAN_BUILD),Debug,ON,-DSANITIZE=ON)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)
	FUZZ_JOBS=$(JOBS) JOBS=$(JOBS) bash fuzz/run.sh $(FUZZ_SECONDS)

demo: programs
	@bash examples/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz

# Installation: `make install PREFIX=DIR` (default /usr/local) puts both programs
# into DIR/bin and their manual pages into DIR/share/man/man1, under DESTDIR when
# that is set. It builds the programs first; NOBUILD=1 installs the binaries of BUILD as they are.
DESTDIR    ?=
BINDIR     ?= $(PREFIX)/bin
MAN1DIR    ?= $(PREFIX)/share/man/man1
PROGRAMS   := labrik alinor
INSTALL    ?= install

.PHONY: install uninstall

install: $(if $(NOBUILD),,programs)
	$(INSTALL) -d $(DESTDIR)$(BINDIR) $(DESTDIR)$(MAN1DIR)
	$(INSTALL) -m 755 $(addprefix $(BUILD)/,$(PROGRAMS)) $(DESTDIR)$(BINDIR)
	$(INSTALL) -m 644 $(addprefix man/,$(addsuffix .1,$(PROGRAMS))) $(DESTDIR)$(MAN1DIR)

uninstall:
	rm -f $(addprefix $(DESTDIR)$(BINDIR)/,$(PROGRAMS))
	rm -f $(addprefix $(DESTDIR)$(MAN1DIR)/,$(addsuffix .1,$(PROGRAMS)))
