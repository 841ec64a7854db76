local scale = require("scale")

-- Before the jump: just watch. Replacing: jump higher.
vesk.before("jump", function(height, speed)
    vesk.log("jump requested", height, speed)
end)

vesk.hook("jump", function(original, height, speed)
    return original(scale.by_setting(height), speed)
end)
