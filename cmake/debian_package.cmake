# The Debian package (make deb): what make install puts under /usr, the binaries stripped, its
# dependencies found by dpkg-shlibdeps (dpkg-dev) in the binaries themselves. The NI-488
# library the ni488 back end loads at run time is no dependency: the program runs without it.
set(HARKOPIX_PACKAGE_MAINTAINER
    "HARKOPIX maintainers <maintainers@users.noreply.c-seed-26d19725.example>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME harkopix)
set(CPACK_PACKAGE_VENDOR "The HARKOPIX developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "capture hardcopies from Tektronix 11K/CSA sampling scopes over GPIB")
# Lines within 80 columns, as Debian's policy wants them (lintian checks).
set(CPACK_PACKAGE_DESCRIPTION
    "HARKOPIX stores each hardcopy of a Tektronix 11K/CSA-series sampling
oscilloscope (11801, CSA803 and their kin) in a TIFF file, byte for byte as
the scope sends it, and on request a PNG beside it. It runs in a terminal, as
an 80x25 menu program or as a one-shot command for scripts with exit statuses
of its own, and talks to the bus through an NI-488 compatible library
(linux-gpib, NI-488.2), Prologix and AR488 USB or LAN adapters, or VXI-11
LAN/GPIB gateways.
.
harkopix-scope serves a simulated scope over VXI-11 and Prologix, to try the
program without an instrument.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The Debian revision: 1.0-1, the first package of release 1.0 (doc/debian/changelog says the
# same, as lintian checks).
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HARKOPIX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# harkopix-scope registers its VXI-11 server with the system's portmapper when one runs.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS rpcbind)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
