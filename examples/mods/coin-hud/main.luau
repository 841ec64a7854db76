-- Reads and changes game fields, draws a small HUD, keeps the best coin
-- count of each save slot, and looks at the game's objects.
local best = 0
local frames = 0

vesk.on_frame(function()
    frames += 1
    local player = vesk.fields.player
    if frames % vesk.setting("frames_per_coin") == 0 then
        player.coins += 1
    end
    best = math.max(best, player.coins)

    vesk.draw.text(8, 8, `coins {player.coins} (best {best})`, {shadow = true})
    vesk.draw.bar(8, 24, 100, 6, math.clamp(player.health / 100, 0, 1), 0x40FF40FF, 0x202020FF)
end)

-- Marks the enemies by the binding's moby layout (vesk.is_enemy).
vesk.on("level_loaded", function(level)
    local found = vesk.mobys()
    local described = {}
    for _, moby in found do
        local mark = if not vesk.moby_valid(moby) then " (gone)" elseif vesk.is_enemy(moby) then " (enemy)" else ""
        table.insert(described, string.format("0x%X%s", moby, mark))
    end
    vesk.log("level", level, "has", #found, "mobys:", table.concat(described, ", "))
end)

-- The slot file is written after these handlers and read before the next ones.
vesk.on("saving", function(slot)
    vesk.save.set("best", best)
    vesk.log("saving best", best, "in slot", slot)
end)

vesk.on("save_loaded", function(slot)
    best = vesk.save.get("best") or 0
    vesk.log("slot", slot, "remembers a best of", best)
end)
