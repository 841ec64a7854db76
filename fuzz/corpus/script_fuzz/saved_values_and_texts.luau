local t = {}
for i = 1, 22 do t = {t, t} end
local deep = {}
for i = 1, 40 do deep = {deep, deep} end
local shared = {1, "a", {b = true}}
vesk.log(pcall(vesk.save.set, "deep", deep))
vesk.save.set("shared", {shared, {shared}, {x = shared}})
local step = 0
vesk.on_frame(function()
    step += 1
    if step == 1 then
        vesk.log(pcall(vesk.save.set, "dag", t))
    elseif step == 2 then
        vesk.log(pcall(vesk.save.set, "list", table.create(20000, 1.5)))
    elseif step == 3 then
        local nested = 5
        for i = 1, 32 do nested = {nested} end
        vesk.log(pcall(vesk.save.set, "nested", nested))
    end
end)
vesk.on("mode", function()
    local s = string.rep("x", 65536)
    vesk.log(pcall(print, table.unpack(table.create(200, s))))
    vesk.log(pcall(vesk.warn, "s", 1, nil, setmetatable({}, {__tostring = function() return "text" end})))
end)
vesk.on("saving", function() vesk.save.set("slot", {shared, shared}) end)
