# The firmware image: the driver's sources compiled freestanding for x86-64 UEFI with clang++ and
# linked by lld-link into a PE32+ boot-service driver. Driven from the host build, so one
# `cmake --build` makes everything.
find_program(PC_IMAGE_CXX NAMES clang++ clang++-14 REQUIRED)
find_program(PC_IMAGE_LINK NAMES lld-link lld-link-14 REQUIRED)

set(PC_IMAGE_FLAGS
  --target=x86_64-unknown-windows -std=c++20 -O2
  -ffreestanding -nostdlibinc -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -mno-red-zone -mgeneral-regs-only -fno-stack-protector -mno-stack-arg-probe
  -fno-asynchronous-unwind-tables -fno-jump-tables
  -Wall -Wextra -Wno-unused-parameter -Werror=global-constructors -Werror=exit-time-destructors
  -I${CMAKE_SOURCE_DIR})

set(PC_IMAGE_SOURCES ${PC_DRIVER_SOURCES} ${PC_FIRMWARE_BACKEND} ${CMAKE_SOURCE_DIR}/firmware/Crt.cpp)
set(PC_IMAGE_OBJECTS)
foreach(source ${PC_IMAGE_SOURCES})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source})
  string(REPLACE "/" "_" objname ${rel})
  set(object ${CMAKE_BINARY_DIR}/image-obj/${objname}.obj)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/image-obj
    COMMAND ${PC_IMAGE_CXX} ${PC_IMAGE_FLAGS} -MD -MF ${object}.d -c ${source} -o ${object}
    DEPENDS ${source}
    DEPFILE ${object}.d
    COMMENT "Image: compiling ${rel}"
    VERBATIM)
  list(APPEND PC_IMAGE_OBJECTS ${object})
endforeach()

set(PC_IMAGE_FILE ${CMAKE_BINARY_DIR}/PlatformConsole.efi)
add_custom_command(
  OUTPUT ${PC_IMAGE_FILE}
  COMMAND ${PC_IMAGE_LINK} /nologo /machine:x64 /subsystem:efi_boot_service_driver
          /entry:PlatformConsoleEntryPoint /nodefaultlib /dynamicbase /opt:ref
          /out:${PC_IMAGE_FILE} ${PC_IMAGE_OBJECTS}
  DEPENDS ${PC_IMAGE_OBJECTS}
  COMMENT "Image: linking PlatformConsole.efi"
  VERBATIM)
add_custom_target(image ALL DEPENDS ${PC_IMAGE_FILE})
