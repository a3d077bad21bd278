-- wrk hook that replays raw requests read from a file (argument 1) in turn, each thread from
-- its own offset, so a run can send many differently signed bodies over keep-alive
-- connections. The file holds entries "<byte count>\n<raw request>". The report at the end is
-- bench/wrk_report.lua's (argument 2 names it).
local entries = {}
local next_entry = 1

local function load(path)
  local file = assert(io.open(path, "rb"))
  local data = file:read("*a")
  file:close()
  local at = 1
  while at <= #data do
    local newline = data:find("\n", at, true)
    local length = tonumber(data:sub(at, newline - 1))
    entries[#entries + 1] = data:sub(newline + 1, newline + length)
    at = newline + length + 1
  end
end

local counter = 0
function setup(thread)
  counter = counter + 1
  thread:set("slot", counter)
end

function init(args)
  load(args[1])
  -- `slot` is the global that setup() gave this thread.
  local first = tonumber(slot) or 1
  next_entry = ((first - 1) * 7919) % #entries + 1
end

function request()
  local raw = entries[next_entry]
  next_entry = next_entry % #entries + 1
  return raw
end

dofile(os.getenv("WRK_REPORT_LUA"))
