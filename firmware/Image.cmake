# The firmware image: the driver's sources compiled freestanding for x86-64 UEFI with clang++ and
# linked by lld-link into a PE32+ boot-service driver. Driven from the host build, so one
# `cmake --build` makes everything.
find_program(PC_IMAGE_CXX NAMES clang++ clang++-14 REQUIRED)
find_program(PC_IMAGE_LINK NAMES lld-link lld-link-14 REQUIRED)

# The PE header's TimeDateStamp. A linker would write the link time there, so two builds of one
# commit would differ by it (and the firmware file's checksum with it); signing pipelines and
# attestation need the same bytes from every build. It is SOURCE_DATE_EPOCH as set when the tree is
# configured, else 0. It must fit the header's 32 bits.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(PC_IMAGE_TIMESTAMP "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT PC_IMAGE_TIMESTAMP MATCHES "^[0-9]+$" OR PC_IMAGE_TIMESTAMP GREATER 4294967295)
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"${PC_IMAGE_TIMESTAMP}\": the image's timestamp "
                        "needs whole seconds since 1970 that fit in 32 bits (0 to 4294967295).")
  endif()
else()
  set(PC_IMAGE_TIMESTAMP 0)
endif()
message(STATUS "Image timestamp: ${PC_IMAGE_TIMESTAMP}")
# Every driver image the build makes, as LABEL=FILE, for the checks on the built files
# (tests/ImageTest.cpp): pc_link_efi adds each boot-service driver it links; a variant made
# otherwise (the signed image) is added where it is made, before tests/ is read.
set_property(GLOBAL PROPERTY PC_IMAGE_VARIANTS "")

set(PC_IMAGE_FLAGS
  --target=x86_64-unknown-windows -std=c++20 -Oz
  -ffreestanding -nostdlibinc -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -mno-red-zone -mgeneral-regs-only -fno-stack-protector -mno-stack-arg-probe
  -fno-asynchronous-unwind-tables -fno-jump-tables
  # Every function and object in its own section, so the linker keeps only what is referenced.
  -ffunction-sections -fdata-sections
  -Wall -Wextra -Wno-unused-parameter -Werror=global-constructors -Werror=exit-time-destructors
  -I${CMAKE_SOURCE_DIR})

# Compiles SOURCES... with the image's toolchain and flags (and PC_OBJECT_FLAGS, when the caller
# sets it) into OBJECT_DIR, which mirrors the source tree (base/Print.cpp becomes
# OBJECT_DIR/base/Print.cpp.obj, so the link map names each source); the object files go into
# OUT_VAR. Header dependencies come from the compiler's depfiles.
function(pc_freestanding_objects OUT_VAR OBJECT_DIR LABEL)
  set(objects)
  foreach(source ${ARGN})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source})
    set(object ${OBJECT_DIR}/${rel}.obj)
    get_filename_component(object_dir ${object} DIRECTORY)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
      COMMAND ${PC_IMAGE_CXX} ${PC_IMAGE_FLAGS} ${PC_OBJECT_FLAGS} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "${LABEL}: compiling ${rel}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(${OUT_VAR} ${objects} PARENT_SCOPE)
endfunction()

# Links OBJECTS... into the EFI image FILE of the given subsystem and entry point: PE32+, x86-64,
# relocatable, no default libraries, stamped with PC_IMAGE_TIMESTAMP. Unreferenced functions and
# data are dropped and identical ones folded; string tails are not merged, so every byte of read-only data in the map belongs to
# the object that defined it. The link map (FILE with .map for its extension) lists every section each
# object contributes; scripts/size-report.py reads it.
function(pc_link_efi FILE SUBSYSTEM ENTRY LABEL)
  get_filename_component(name ${FILE} NAME)
  get_filename_component(dir ${FILE} DIRECTORY)
  get_filename_component(stem ${FILE} NAME_WE)
  set(map ${dir}/${stem}.map)
  # Ninja makes an output's directory itself, Make does not: made here so either generator links.
  add_custom_command(
    OUTPUT ${FILE} ${map}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${PC_IMAGE_LINK} /nologo /machine:x64 /subsystem:${SUBSYSTEM} /entry:${ENTRY}
            /nodefaultlib /dynamicbase /timestamp:${PC_IMAGE_TIMESTAMP}
            /opt:ref /opt:icf /opt:nolldtailmerge /filealign:32 /lldmap:${map} /out:${FILE} ${ARGN}
    DEPENDS ${ARGN}
    COMMENT "${LABEL}: linking ${name}"
    VERBATIM)
  if(SUBSYSTEM STREQUAL "efi_boot_service_driver")
    set_property(GLOBAL APPEND PROPERTY PC_IMAGE_VARIANTS "${LABEL}=${FILE}")
  endif()
endfunction()

# The image is linked with link-time optimisation: the sources are compiled to LLVM bitcode and
# optimised as one program (for size, as -Oz marks every function), which inlines the one-line
# accessors and constant configuration across files. That hides which source each byte came from,
# so the same sources are also compiled to native objects and linked as they are into
# build/footprint/PlatformConsole.efi; its map gives scripts/size-report.py the bytes per source.
set(PC_IMAGE_SOURCES ${PC_DRIVER_SOURCES} ${PC_FIRMWARE_BACKEND} ${CMAKE_SOURCE_DIR}/firmware/Crt.cpp)
pc_freestanding_objects(PC_FOOTPRINT_OBJECTS ${CMAKE_BINARY_DIR}/image-obj Footprint
  ${PC_IMAGE_SOURCES})
set(PC_FOOTPRINT_FILE ${CMAKE_BINARY_DIR}/footprint/PlatformConsole.efi)
pc_link_efi(${PC_FOOTPRINT_FILE} efi_boot_service_driver PlatformConsoleEntryPoint Footprint
  ${PC_FOOTPRINT_OBJECTS})

set(PC_OBJECT_FLAGS -flto)
pc_freestanding_objects(PC_IMAGE_OBJECTS ${CMAKE_BINARY_DIR}/image-lto Image ${PC_IMAGE_SOURCES})
unset(PC_OBJECT_FLAGS)
set(PC_IMAGE_FILE ${CMAKE_BINARY_DIR}/PlatformConsole.efi)
pc_link_efi(${PC_IMAGE_FILE} efi_boot_service_driver PlatformConsoleEntryPoint Image ${PC_IMAGE_OBJECTS})
add_custom_target(image ALL DEPENDS ${PC_IMAGE_FILE} ${PC_FOOTPRINT_FILE})

# A variant for the real-firmware unload test only: the same objects but the entry point's,
# compiled with the unload function switched on (PC_UNLOAD_IMAGE). It is never shipped, and the
# shipped image above does not change for it.
set(PC_OBJECT_FLAGS -flto -DPC_UNLOAD_IMAGE)
pc_freestanding_objects(PC_UNLOAD_ENTRY_OBJECT ${CMAKE_BINARY_DIR}/image-unload-lto ImageUnload
  ${CMAKE_SOURCE_DIR}/startup/Entry.cpp)
unset(PC_OBJECT_FLAGS)
set(PC_UNLOAD_IMAGE_OBJECTS ${PC_IMAGE_OBJECTS})
list(REMOVE_ITEM PC_UNLOAD_IMAGE_OBJECTS ${CMAKE_BINARY_DIR}/image-lto/startup/Entry.cpp.obj)
list(APPEND PC_UNLOAD_IMAGE_OBJECTS ${PC_UNLOAD_ENTRY_OBJECT})
set(PC_UNLOAD_IMAGE_FILE ${CMAKE_BINARY_DIR}/unload/PlatformConsole.efi)
pc_link_efi(${PC_UNLOAD_IMAGE_FILE} efi_boot_service_driver PlatformConsoleEntryPoint ImageUnload
  ${PC_UNLOAD_IMAGE_OBJECTS})
add_custom_target(image-unload ALL DEPENDS ${PC_UNLOAD_IMAGE_FILE})

# The image signed for UEFI Secure Boot, when a key and its certificate are given (PEM files, as
# sbsign takes them): build/PlatformConsole.signed.efi, written by sbsign and accepted by sbverify
# against the certificate before it is put in place (firmware/SignImage.cmake).
set(PC_SIGN_KEY "" CACHE FILEPATH "Private key (PEM) to sign the image with; needs PC_SIGN_CERT")
set(PC_SIGN_CERT "" CACHE FILEPATH "Certificate (PEM) of PC_SIGN_KEY")
if(PC_SIGN_KEY OR PC_SIGN_CERT)
  if(NOT PC_SIGN_KEY OR NOT PC_SIGN_CERT)
    message(FATAL_ERROR "Signing needs both -DPC_SIGN_KEY=<key.pem> and -DPC_SIGN_CERT=<cert.pem>.")
  endif()
  find_program(PC_SBSIGN NAMES sbsign)
  find_program(PC_SBVERIFY NAMES sbverify)
  if(NOT PC_SBSIGN OR NOT PC_SBVERIFY)
    message(FATAL_ERROR "Signing needs sbsign and sbverify (Debian's sbsigntool; scripts/setup.sh "
                        "installs it).")
  endif()
  set(PC_SIGNED_IMAGE_FILE ${CMAKE_BINARY_DIR}/PlatformConsole.signed.efi)
  add_custom_command(
    OUTPUT ${PC_SIGNED_IMAGE_FILE}
    COMMAND ${CMAKE_COMMAND} -DSBSIGN=${PC_SBSIGN} -DSBVERIFY=${PC_SBVERIFY} -DKEY=${PC_SIGN_KEY}
            -DCERT=${PC_SIGN_CERT} -DIMAGE=${PC_IMAGE_FILE} -DOUTPUT=${PC_SIGNED_IMAGE_FILE}
            -P ${CMAKE_SOURCE_DIR}/firmware/SignImage.cmake
    DEPENDS ${PC_IMAGE_FILE} ${PC_SIGN_KEY} ${PC_SIGN_CERT} ${CMAKE_SOURCE_DIR}/firmware/SignImage.cmake
    COMMENT "Signed: signing PlatformConsole.efi and verifying the signature"
    VERBATIM)
  add_custom_target(image-signed ALL DEPENDS ${PC_SIGNED_IMAGE_FILE})
  set_property(GLOBAL APPEND PROPERTY PC_IMAGE_VARIANTS "Signed=${PC_SIGNED_IMAGE_FILE}")
endif()

# Every driver image variant above, built by one target (the checks on the built files and the
# reproducibility test build it).
get_property(PC_IMAGE_VARIANT_LIST GLOBAL PROPERTY PC_IMAGE_VARIANTS)
set(PC_IMAGE_VARIANT_FILES)
foreach(variant ${PC_IMAGE_VARIANT_LIST})
  string(REGEX REPLACE "^[^=]*=" "" variant_file "${variant}")
  list(APPEND PC_IMAGE_VARIANT_FILES ${variant_file})
endforeach()
add_custom_target(image-variants DEPENDS ${PC_IMAGE_VARIANT_FILES})
