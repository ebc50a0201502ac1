# Signs an image for UEFI Secure Boot and checks the signature, as a build step or by hand:
#
#   cmake -DSBSIGN=sbsign -DSBVERIFY=sbverify -DKEY=key.pem -DCERT=cert.pem \
#         -DIMAGE=PlatformConsole.efi -DOUTPUT=PlatformConsole.signed.efi -P firmware/SignImage.cmake
#
# sbsign writes the signed image under a temporary name; only once sbverify accepts it against
# CERT is it renamed to OUTPUT. On any failure OUTPUT is left as it was and the step fails.
foreach(required SBSIGN SBVERIFY KEY CERT IMAGE OUTPUT)
  if(NOT DEFINED ${required} OR "${${required}}" STREQUAL "")
    message(FATAL_ERROR "SignImage.cmake: ${required} is not given")
  endif()
endforeach()
foreach(input KEY CERT IMAGE)
  if(NOT EXISTS "${${input}}")
    message(FATAL_ERROR "signing: ${input} ${${input}} does not exist")
  endif()
endforeach()

set(temporary "${OUTPUT}.unverified")
file(REMOVE "${temporary}")
execute_process(COMMAND "${SBSIGN}" --key "${KEY}" --cert "${CERT}" --output "${temporary}" "${IMAGE}"
                RESULT_VARIABLE signed OUTPUT_VARIABLE sign_output ERROR_VARIABLE sign_output)
if(NOT signed EQUAL 0)
  file(REMOVE "${temporary}")
  message(FATAL_ERROR "signing: sbsign could not sign ${IMAGE} with ${KEY} and ${CERT}:\n${sign_output}")
endif()
execute_process(COMMAND "${SBVERIFY}" --cert "${CERT}" "${temporary}"
                RESULT_VARIABLE verified OUTPUT_VARIABLE verify_output ERROR_VARIABLE verify_output)
if(NOT verified EQUAL 0)
  file(REMOVE "${temporary}")
  message(FATAL_ERROR "signing: sbverify does not accept the signed image against ${CERT} "
                      "(is it the key's certificate?):\n${verify_output}")
endif()
file(RENAME "${temporary}" "${OUTPUT}")
message(STATUS "signed ${OUTPUT}; sbverify: ${verify_output}")
