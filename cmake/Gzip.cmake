# cmake -DIN=file -DOUT=file.gz -P Gzip.cmake
# Best compression and no name or time stamp in the header, so the result is reproducible.
execute_process(COMMAND gzip -9 -n -c "${IN}" OUTPUT_FILE "${OUT}" COMMAND_ERROR_IS_FATAL ANY)
