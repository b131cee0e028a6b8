# GDB settings for quarnel-emu --gdb, which `make debug` loads:
#   gdb-multiarch -x Gdb/quarnel.gdb build/firmware/Quarnel.elf -ex 'target remote :3333'

# A monitor command (a reset above all) can move the core: GDB forgets the
# registers it holds, so that the next look at pc or a frame reads them anew.
define hookpost-monitor
  python gdb.execute("maintenance flush register-cache", to_string=True)
end
