# The integrator's kit: the module's interface (docs/interface.md and its JSON form), the DXE
# dependency expression, and, with the image, the firmware file and a firmware volume holding it.
# All are written by the host tool pckit from kit/ModuleInterface.h.
find_package(nlohmann_json REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)

add_library(pckitlib STATIC ${CMAKE_SOURCE_DIR}/kit/FirmwareFileWriter.cpp
                            ${CMAKE_SOURCE_DIR}/kit/InterfaceDoc.cpp
                            ${CMAKE_SOURCE_DIR}/kit/Package.cpp)
pc_fuzzed(pckitlib)
target_compile_options(pckitlib PRIVATE ${PC_WARNINGS})
target_link_libraries(pckitlib PUBLIC pcdriver nlohmann_json::nlohmann_json)

add_executable(pckit ${CMAKE_SOURCE_DIR}/kit/Kit.cpp)
target_compile_options(pckit PRIVATE ${PC_WARNINGS})
target_link_libraries(pckit PRIVATE pckitlib)

set(PC_INTERFACE_DIR ${CMAKE_BINARY_DIR}/interface)
set(PC_INTERFACE_MD ${PC_INTERFACE_DIR}/interface.md)
set(PC_INTERFACE_JSON ${PC_INTERFACE_DIR}/interface.json)
set(PC_DEPEX_FILE ${CMAKE_BINARY_DIR}/PlatformConsole.depex)
add_custom_command(
  OUTPUT ${PC_INTERFACE_MD} ${PC_INTERFACE_JSON} ${PC_DEPEX_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PC_INTERFACE_DIR}
  COMMAND pckit interface ${PC_INTERFACE_MD} ${PC_INTERFACE_JSON} ${PC_DEPEX_FILE}
  DEPENDS pckit
  COMMENT "Kit: the interface document and the dependency expression"
  VERBATIM)
set(PC_KIT_OUTPUTS ${PC_INTERFACE_MD} ${PC_INTERFACE_JSON} ${PC_DEPEX_FILE})

if(PC_IMAGE)
  set(PC_FFS_FILE ${CMAKE_BINARY_DIR}/PlatformConsole.ffs)
  set(PC_FV_FILE ${CMAKE_BINARY_DIR}/PlatformConsole.fv)
  add_custom_command(
    OUTPUT ${PC_FFS_FILE} ${PC_FV_FILE}
    COMMAND pckit package ${PC_IMAGE_FILE} ${PC_DEPEX_FILE} ${PC_FFS_FILE} ${PC_FV_FILE}
    DEPENDS pckit ${PC_IMAGE_FILE} ${PC_DEPEX_FILE}
    COMMENT "Kit: PlatformConsole.ffs and PlatformConsole.fv"
    VERBATIM)
  list(APPEND PC_KIT_OUTPUTS ${PC_FFS_FILE} ${PC_FV_FILE})
endif()
add_custom_target(kit ALL DEPENDS ${PC_KIT_OUTPUTS})

# Rewrites the checked-in documents from the table after a change to it.
add_custom_target(interface-docs
  COMMAND ${CMAKE_COMMAND} -E copy ${PC_INTERFACE_MD} ${PC_INTERFACE_JSON} ${CMAKE_SOURCE_DIR}/docs/
  DEPENDS ${PC_INTERFACE_MD} ${PC_INTERFACE_JSON}
  COMMENT "Kit: docs/interface.md and docs/interface.json rewritten from the table")

foreach(doc interface.md interface.json)
  add_test(NAME Kit.InterfaceDocsMatchTheTable.${doc}
           COMMAND sh -c "cmp -s \"$0\" \"$1\" || { echo \"docs/${doc} differs from the table (kit/ModuleInterface.h); rewrite it with: cmake --build build --target interface-docs\"; diff -u \"$0\" \"$1\" | head -40; exit 1; }"
                   ${CMAKE_SOURCE_DIR}/docs/${doc} ${PC_INTERFACE_DIR}/${doc})
endforeach()

# The kit's tests: the writer's records and checksums, the table against what the driver does in
# the simulator, and, with the image, the volume as an independent parser reads it.
file(GLOB PC_KIT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/kit/*Test.cpp)
if(NOT PC_IMAGE)
  list(FILTER PC_KIT_TEST_SOURCES EXCLUDE REGEX "Volume[A-Za-z]*Test\\.cpp$")
endif()
add_executable(pckittests ${PC_KIT_TEST_SOURCES})
target_compile_options(pckittests PRIVATE ${PC_WARNINGS})
pc_test_program(pckittests)
target_include_directories(pckittests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(pckittests PRIVATE pckitlib pchost GTest::gtest GTest::gtest_main)
target_compile_definitions(pckittests PRIVATE PC_PCKIT="$<TARGET_FILE:pckit>"
                                              PC_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
if(PC_SANITIZE)
  # AddressSanitizer reserves more address space than the tool's test gives pckit.
  target_compile_definitions(pckittests PRIVATE PC_SANITIZED)
endif()
if(PC_IMAGE)
  # Not REQUIRED here: without it the volume test fails and says what to install.
  find_program(PC_UEFIEXTRACT NAMES UEFIExtract uefiextract)
  if(NOT PC_UEFIEXTRACT)
    set(PC_UEFIEXTRACT "")
  endif()
  target_compile_definitions(pckittests PRIVATE PC_IMAGE_FILE="${PC_IMAGE_FILE}"
                                                PC_FFS_FILE="${PC_FFS_FILE}"
                                                PC_FV_FILE="${PC_FV_FILE}"
                                                PC_DEPEX_FILE="${PC_DEPEX_FILE}"
                                                PC_UEFIEXTRACT="${PC_UEFIEXTRACT}")
endif()
add_dependencies(pckittests kit)
gtest_discover_tests(pckittests DISCOVERY_TIMEOUT 60)
