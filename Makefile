# Wraps CMake: one normal build and one under AddressSanitizer and
# UndefinedBehaviorSanitizer; `make test` runs every test in both.
MAKEFLAGS  += --no-print-directory
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX     ?= /usr/local

.PHONY: all build asan test demo clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test: build asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

demo: build
	@bash examples/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

# Installation: `make install PREFIX=DIR` (default /usr/local) puts both programs
# into DIR/bin and their manual pages into DIR/share/man/man1, under DESTDIR when
# that is set. It builds first; NOBUILD=1 installs the binaries of BUILD as they are.
DESTDIR    ?=
BINDIR     ?= $(PREFIX)/bin
MAN1DIR    ?= $(PREFIX)/share/man/man1
PROGRAMS   := labrik alinor
INSTALL    ?= install

.PHONY: install uninstall

install: $(if $(NOBUILD),,build)
	$(INSTALL) -d $(DESTDIR)$(BINDIR) $(DESTDIR)$(MAN1DIR)
	$(INSTALL) -m 755 $(addprefix $(BUILD)/,$(PROGRAMS)) $(DESTDIR)$(BINDIR)
	$(INSTALL) -m 644 $(addprefix man/,$(addsuffix .1,$(PROGRAMS))) $(DESTDIR)$(MAN1DIR)

uninstall:
	rm -f $(addprefix $(DESTDIR)$(BINDIR)/,$(PROGRAMS))
	rm -f $(addprefix $(DESTDIR)$(MAN1DIR)/,$(addsuffix .1,$(PROGRAMS)))
